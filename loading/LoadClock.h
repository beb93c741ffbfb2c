#pragma once
// Where the loaders read the time, to tell a download's speed once a second,
// and how they wait before trying a request again: the steady clock and
// real pauses in the program, a clock and pauses of their own in tests.
#include "net/CancelToken.h"

#include <chrono>
#include <functional>

// Called from both loaders' threads at once.
using LoadClock = std::function<std::chrono::steady_clock::time_point()>;

inline LoadClock SteadyLoadClock()
{
    return [] { return std::chrono::steady_clock::now(); };
}

// Waits `pause` unless `token` is cancelled first, which ends the wait at
// once: false then. Called from both loaders' threads at once.
using LoadWaiter = std::function<bool(std::chrono::milliseconds pause, const CancelToken& token)>;

inline LoadWaiter TokenLoadWaiter()
{
    return [](std::chrono::milliseconds pause, const CancelToken& token) { return token.WaitFor(pause); };
}
