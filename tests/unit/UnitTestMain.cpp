// The tests that need no display.
#include "support/NoProxy.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ClearProxyVariables();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
