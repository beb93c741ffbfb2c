#pragma once
// The part of a file a request asks for with its Range header. One range
// a request: "bytes=FIRST-LAST", "bytes=FIRST-" or "bytes=-SUFFIX".
#include <cstdint>
#include <string>

namespace sonvyr {

struct ByteRange
{
    enum class Kind
    {
        Whole,          // no range asked for (or in a unit other than bytes)
        Part,           // the bytes first..last, both within the file
        Unsatisfiable,  // past the end, malformed, or more than one range
    };
    Kind kind = Kind::Whole;
    uint64_t first = 0;
    uint64_t last = 0;  // inclusive
};

// What the Range header `header` (empty: none) asks of a file of `size`
// bytes. Positions past the end are cut to it; numbers of any length are
// read without overflow.
ByteRange ParseByteRange(const std::string& header, uint64_t size);

// "bytes FIRST-LAST/SIZE" for a part, "bytes */SIZE" otherwise.
std::string ContentRange(const ByteRange& range, uint64_t size);

}  // namespace sonvyr
