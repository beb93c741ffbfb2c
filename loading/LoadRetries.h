#pragma once
// When a load makes a request again. What may pass on a second try (a
// refused or reset connection, a timeout, a server in trouble) gets a few
// more, after growing pauses or the pause the server asks for; what the
// server refuses for good (a missing page) does not.
#include "net/TransferError.h"

#include <chrono>
#include <optional>

// Tries after the first, for each request of a load.
inline constexpr int kLoadRetries = 3;
// A server's Retry-After is followed up to this; a longer one is cut to it.
inline constexpr std::chrono::seconds kLongestRetryAfter{30};

// Whether a request that ended as `failure` may bring its document when made
// again: a connection refused, reset or silent, a body broken off, a 5xx,
// 408 or 429 answer.
bool WorthRetrying(const TransferResult& failure);

// The pause before retry number `retry` (0 for the first) of a request that
// ended as `failure`: what its Retry-After asks for (at most
// kLongestRetryAfter), else 1 s, 3 s, then 9 s. None when the failure is not
// worth a retry or the retries are used up.
std::optional<std::chrono::milliseconds> PauseBeforeRetry(const TransferResult& failure, int retry);
