// The tests that need no display.
#include "support/NoProxy.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    ClearProxyVariables();
    // In the locale the environment names, as a program that honours the
    // desktop's language would run: the core behaves the same in any
    // (ctest runs these once more with LANG=fr_FR.UTF-8).
    if (!std::setlocale(LC_ALL, ""))
        std::fprintf(stderr, "note: the locale named by the environment (LANG=%s) is not installed; tests run in C\n",
                     std::getenv("LANG") ? std::getenv("LANG") : "");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
