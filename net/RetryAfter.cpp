#include "net/RetryAfter.h"

#include <algorithm>

namespace {

// Past this a number is no wait anyone means; it also keeps the sum below
// any overflow.
const long long kLongestS = 365LL * 24 * 3600;

}  // namespace

std::optional<std::chrono::seconds> RetryAfterDelay(const std::string& text, long long asDate, long long date)
{
    if (text.empty())
        return std::nullopt;
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        long long seconds = 0;
        for (char c : text) {
            seconds = seconds * 10 + (c - '0');
            if (seconds > kLongestS)
                return std::chrono::seconds(kLongestS);
        }
        return std::chrono::seconds(seconds);
    }
    if (asDate < 0 || date < 0)
        return std::nullopt;
    return std::chrono::seconds(std::clamp(asDate - date, 0LL, kLongestS));
}
