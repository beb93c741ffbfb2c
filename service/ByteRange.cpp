#include "service/ByteRange.h"

#include <limits>

namespace sonvyr {

namespace {

constexpr uint64_t Huge = std::numeric_limits<uint64_t>::max();

// Reads decimal digits from `at`; a number too large to hold reads as Huge.
// False when there is no digit.
bool ReadNumber(const std::string& text, size_t* at, uint64_t* value)
{
    const size_t start = *at;
    *value = 0;
    for (; *at < text.size() && text[*at] >= '0' && text[*at] <= '9'; ++*at) {
        const unsigned digit = static_cast<unsigned>(text[*at] - '0');
        *value = *value > (Huge - digit) / 10 ? Huge : *value * 10 + digit;
    }
    return *at > start;
}

}  // namespace

ByteRange ParseByteRange(const std::string& header, uint64_t size)
{
    ByteRange range;
    static const std::string unit = "bytes=";
    if (header.compare(0, unit.size(), unit) != 0)
        return range;  // no range, or a unit this service does not know: the whole file

    range.kind = ByteRange::Kind::Unsatisfiable;
    size_t at = unit.size();
    uint64_t first = 0;
    uint64_t last = Huge;
    if (ReadNumber(header, &at, &first)) {
        if (at >= header.size() || header[at++] != '-')
            return range;
        if (at < header.size() && !ReadNumber(header, &at, &last))
            return range;
        if (last < first)
            return range;
    } else {
        uint64_t suffix = 0;
        if (at >= header.size() || header[at++] != '-' || !ReadNumber(header, &at, &suffix) || suffix == 0)
            return range;
        first = suffix >= size ? 0 : size - suffix;
    }
    if (at != header.size() || first >= size)
        return range;  // more than one range, trailing bytes, or nothing of the file
    range.kind = ByteRange::Kind::Part;
    range.first = first;
    range.last = last >= size ? size - 1 : last;
    return range;
}

std::string ContentRange(const ByteRange& range, uint64_t size)
{
    if (range.kind != ByteRange::Kind::Part)
        return "bytes */" + std::to_string(size);
    return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(size);
}

}  // namespace sonvyr
