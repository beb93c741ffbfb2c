#pragma once
// Which version of a file an answer carries (RFC 9110 §8.8): a strong
// entity tag and a modification date, so that a client that resumes a
// download with If-Range gets the rest of the version it holds, or the
// whole file when it changed (§13.1.5).
#include <string>

namespace sonvyr {

struct FileVersion
{
    std::string etag;          // "\"...\"": the file's device, inode, size and modification time in ns
    std::string lastModified;  // its modification time as an HTTP date
};

// The version of the open file `fd` as it is now; empty fields when it
// cannot be read.
FileVersion VersionOf(int fd);

// Whether the If-Range value `value` names `version`: an entity tag that
// strongly matches its own (a weak one never does), or exactly its date.
bool IfRangeNames(const std::string& value, const FileVersion& version);

// `seconds` since 1970 as an HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT",
// whatever the locale.
std::string HttpDate(long long seconds);

}  // namespace sonvyr
