#include "session/WxDispatcher.h"

#include <wx/event.h>

WxDispatcher::WxDispatcher() : m_handler(std::make_unique<wxEvtHandler>()) {}

// The handler takes its pending work with it.
WxDispatcher::~WxDispatcher() = default;

void WxDispatcher::Post(std::function<void()> work)
{
    m_handler->CallAfter(std::move(work));
}
