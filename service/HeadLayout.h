#pragma once
// What the server library's reading of a head hides. libmicrohttpd (0.9.75)
// parses a head in place, in its read buffer: method, target, version, then
// each header's name and value follow one another there, a zero byte
// written where each ends. It hands them over as C strings, so a raw NUL in
// the target or in a value cuts what it reports short; and it glues a
// folded header line (one starting with a blank, obsolete in RFC 9112 §5.2)
// onto the line before, in a copy elsewhere in its memory. Either shows as
// a part that is not where the head's bytes put it: each line must end
// right after its text, with a line end (LF or CR LF) and nothing else.
#include <cstddef>
#include <utility>
#include <vector>

namespace sonvyr {

struct HeadParts
{
    const char* method = nullptr;  // where the head starts
    size_t headBytes = 0;          // the whole head, up to its blank line
    const char* target = nullptr;  // as the request line callback saw it
    size_t targetBytes = 0;        // its length then (query included)
    const char* version = nullptr;
    std::vector<std::pair<const char*, const char*>> fields;  // name, value, in the order received
};

// True when every part is where a head read in place leaves it: the
// version right after the target; each header, and the blank line that
// ends the head, right after the line end that follows the version or
// the value before.
bool PartsInPlace(const HeadParts& parts);

}  // namespace sonvyr
