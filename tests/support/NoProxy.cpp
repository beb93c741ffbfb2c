/*
 * Unsets both spellings of each proxy variable, since libraries differ in which they read.
 */
#include "support/NoProxy.h"

#include <cstdlib>
#include <initializer_list>

void ClearProxyVariables()
{
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
        unsetenv(name);
}
