#pragma once
// How long an answer asks its client to wait before asking again
// (Retry-After, RFC 9110 §10.2.3). Plain text, no toolkit: the HTTP module
// reads it as answers come, the loaders act on it.
#include <chrono>
#include <optional>
#include <string>

// The wait that a Retry-After value `text` (as sent, spaces trimmed) asks
// for: a number of seconds, or a date. `asDate` is the text read as an
// HTTP date and `date` the answer's own Date (else the time it came), both
// in seconds since 1970, negative when unreadable: the wait is the time
// between them, none when the date has passed. Empty when the text is
// neither.
std::optional<std::chrono::seconds> RetryAfterDelay(const std::string& text, long long asDate, long long date);
