#include "loading/LoadRetries.h"

#include <algorithm>

namespace {

bool StatusWorthRetrying(int status)
{
    return status >= 500 || status == 408 || status == 429;
}

}  // namespace

bool WorthRetrying(const TransferResult& failure)
{
    switch (failure.error) {
    case TransferError::Unreachable:
    case TransferError::NoAnswer: return true;
    case TransferError::Status: return StatusWorthRetrying(failure.status);
    case TransferError::CutShort:
        // A resume answered with an error status ends the same way: the
        // status says whether it is worth another try.
        return failure.status < 400 || StatusWorthRetrying(failure.status);
    default: return false;
    }
}

std::optional<std::chrono::milliseconds> PauseBeforeRetry(const TransferResult& failure, int retry)
{
    if (retry < 0 || retry >= kLoadRetries || !WorthRetrying(failure))
        return std::nullopt;
    if (failure.retryAfter)
        return std::min(*failure.retryAfter, kLongestRetryAfter);
    std::chrono::milliseconds pause(1000);
    for (int i = 0; i < retry; ++i)
        pause *= 3;
    return pause;
}
