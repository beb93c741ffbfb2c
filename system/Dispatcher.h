#pragma once
// Work handed from any thread to the thread that owns the dispatcher (the
// GUI thread in the program), to run there later, in the order it was
// posted. Work still waiting when the dispatcher goes never runs.
#include <functional>

class Dispatcher
{
public:
    virtual ~Dispatcher() = default;
    // From any thread; never runs `work` within the call.
    virtual void Post(std::function<void()> work) = 0;
};
