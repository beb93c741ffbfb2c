#pragma once
// A dispatcher whose work runs on the toolkit's main thread, in its event
// loop (the toolkit's base library only: no window needed). Work still
// queued when it goes never runs.
#include "system/Dispatcher.h"

#include <memory>

class wxEvtHandler;

class WxDispatcher : public Dispatcher
{
public:
    WxDispatcher();
    ~WxDispatcher() override;
    WxDispatcher(const WxDispatcher&) = delete;
    WxDispatcher& operator=(const WxDispatcher&) = delete;

    void Post(std::function<void()> work) override;

private:
    std::unique_ptr<wxEvtHandler> m_handler;
};
