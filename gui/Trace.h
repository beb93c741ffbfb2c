/*
 * Prints a named mark to stderr with the milliseconds since SONVYR_T0, a CLOCK_MONOTONIC time in
 * nanoseconds; does nothing when unset.
 */
#pragma once
#include <cstdio>
#include <cstdlib>
#include <ctime>
inline void TraceMark(const char* what) {
    const char* t0 = std::getenv("SONVYR_T0");
    if (!t0) return;
    timespec ts; clock_gettime(CLOCK_MONOTONIC, &ts);
    long long now = ts.tv_sec * 1000000000LL + ts.tv_nsec;
    std::fprintf(stderr, "T %7.1f %s\n", (now - std::atoll(t0)) / 1e6, what);
}
