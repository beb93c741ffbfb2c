/*
 * Turns one fstat of an open descriptor into an entity tag and an HTTP date, then compares a
 * client's If-Range text with them. Both tests are plain string equality, so a client must send
 * back the very text that VersionOf produced. An empty field stands for unknown and matches
 * nothing.
 */
#include "service/FileVersion.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>

namespace sonvyr {

FileVersion VersionOf(int fd)
{
    FileVersion version;
    struct stat info;
    if (fstat(fd, &info) != 0)
        return version;
    // The time in ns: a file rewritten within the same second, at the same
    // size, still gets another tag.
    char tag[96];
    // Each hex field takes at most 16 digits, so the longest tag, 79 characters, fits the buffer.
    std::snprintf(tag, sizeof tag, "\"%llx-%llx-%llx-%llx.%09ld\"", static_cast<unsigned long long>(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino), static_cast<unsigned long long>(info.st_size),
                  static_cast<unsigned long long>(info.st_mtim.tv_sec), static_cast<long>(info.st_mtim.tv_nsec));
    version.etag = tag;
    version.lastModified = HttpDate(static_cast<long long>(info.st_mtim.tv_sec));
    return version;
}

bool IfRangeNames(const std::string& value, const FileVersion& version)
{
    const bool weak = value.compare(0, 2, "W/") == 0;
    if (weak || (!value.empty() && value[0] == '"'))
        return !weak && !version.etag.empty() && value == version.etag;
    // The same moment written in another date form does not match.
    return !version.lastModified.empty() && value == version.lastModified;
}

std::string HttpDate(long long seconds)
{
    // Own tables, since strftime's day and month names follow the locale.
    static const char* const Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    // Fails when the year does not fit an int.
    if (!gmtime_r(&time, &utc))
        return std::string();
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", Days[utc.tm_wday], utc.tm_mday,
                  Months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

}  // namespace sonvyr
