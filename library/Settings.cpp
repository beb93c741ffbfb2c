/*
 * Turns a setting's text into a number, or gives the caller's fallback.
 */
#include "library/Settings.h"

#include <cerrno>
#include <cstdlib>

namespace library {

long long SettingNumber(const std::map<std::string, std::string>& settings, const char* name, long long otherwise)
{
    const auto found = settings.find(name);
    if (found == settings.end() || found->second.empty())
        return otherwise;
    char* end = nullptr;
    // strtoll tells overflow through errno alone, and a stale value would reject good text.
    errno = 0;
    const long long value = std::strtoll(found->second.c_str(), &end, 10);
    return *end == '\0' && errno == 0 ? value : otherwise;
}

}  // namespace library
