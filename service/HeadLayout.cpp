#include "service/HeadLayout.h"

#include <cstring>
#include <functional>

namespace sonvyr {

namespace {

// Pointers into one buffer; std::less compares any two.
bool IsBefore(const char* a, const char* b)
{
    return std::less<const char*>()(a, b);
}

// True when `next` starts `lineEnds` line ends (each LF or CR LF) after the
// text `text` ends.
bool FollowsLineEnds(const char* text, const char* next, int lineEnds)
{
    const char* end = text + std::strlen(text);
    return !IsBefore(next, end + lineEnds) && !IsBefore(end + 2 * lineEnds, next);
}

}  // namespace

bool PartsInPlace(const HeadParts& parts)
{
    if (!parts.method || !parts.target || !parts.version || parts.version != parts.target + parts.targetBytes + 1)
        return false;
    const char* last = parts.version;
    for (const auto& field : parts.fields) {
        if (!field.first || !field.second || !FollowsLineEnds(last, field.first, 1) ||
            !IsBefore(field.first, field.second))
            return false;
        last = field.second;
    }
    return FollowsLineEnds(last, parts.method + parts.headBytes, 2);
}

}  // namespace sonvyr
