#pragma once
// Fails a fuzz run loudly on a broken promise (no toolkit: the service's
// targets use it too).
#include <cstdio>
#include <cstdlib>

// Stops the run with a message; libFuzzer keeps the input as a crash.
#define FUZZ_CHECK(cond)                                                                   \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)
