#pragma once
// Where the loaders read the time, to tell a download's speed once a second:
// the steady clock in the program, a clock of their own in tests.
#include <chrono>
#include <functional>

// Called from both loaders' threads at once.
using LoadClock = std::function<std::chrono::steady_clock::time_point()>;

inline LoadClock SteadyLoadClock()
{
    return [] { return std::chrono::steady_clock::now(); };
}
