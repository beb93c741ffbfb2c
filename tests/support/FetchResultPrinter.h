#pragma once
// How tests show a page fetch's result: "failed", "cancelled", or the start
// of the page.
#include "net/PageFetcher.h"

#include <ostream>
#include <string>

inline std::string Describe(const FetchResult& result)
{
    switch (result.outcome) {
    case FetchOutcome::Page:
        return "page \"" + result.text.Left(60).utf8_string() + (result.text.length() > 60 ? "...\"" : "\"");
    case FetchOutcome::Failed:
        return "failed";
    case FetchOutcome::Cancelled:
        return "cancelled";
    }
    return "?";
}

// For GoogleTest's messages.
inline void PrintTo(const FetchResult& result, std::ostream* out)
{
    *out << Describe(result);
}
