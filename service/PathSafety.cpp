/*
 * Checks names taken from requests before they are used to find anything. SplitRequestTarget cuts
 * a target into decoded segments, IsCatalogueId and ParseAudioFileName accept only a narrow form
 * of name, and IsFileInsideDirectory asks the file system where a path really leads.
 */
#include "service/PathSafety.h"

#include "service/Text.h"

#include <filesystem>
#include <system_error>

namespace sonvyr {

namespace {

// A segment with its escapes decoded, refused when it hides a separator,
// a control byte or a step out of its folder.
bool DecodeSegment(const std::string& raw, std::string* decoded)
{
    if (!PercentDecode(raw, false, decoded))
        return false;
    // Checked after decoding, so "%2F" and "%2e%2e" are caught like "/" and "..".
    for (unsigned char b : *decoded) {
        if (b < 0x20 || b == 0x7F || b == '/' || b == '\\')
            return false;
    }
    return *decoded != "." && *decoded != "..";
}

}  // namespace

bool SplitRequestTarget(const std::string& target, std::vector<std::string>* segments)
{
    segments->clear();
    // The query is cut off before decoding, so a "%3F" stays part of its segment.
    const std::string path = target.substr(0, target.find_first_of("?#"));
    if (path.empty() || path[0] != '/')
        return false;
    size_t start = 1;
    while (true) {
        size_t end = path.find('/', start);
        const bool last = end == std::string::npos;
        if (last)
            end = path.size();
        const std::string raw = path.substr(start, end - start);
        // Only the last segment may be empty: "/a/" gives "a" and "", while "/a//b" is refused.
        if (raw.empty() && !last)
            return false;
        std::string decoded;
        if (!DecodeSegment(raw, &decoded))
            return false;
        segments->push_back(std::move(decoded));
        if (last)
            return true;
        start = end + 1;
    }
}

bool IsCatalogueId(const std::string& text)
{
    // Nine digits always fit a 32-bit int.
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

bool ParseAudioFileName(const std::string& name, std::string* id)
{
    static const std::string extension = ".mp3";
    if (name.size() <= extension.size() || name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
        return false;
    const std::string stem = name.substr(0, name.size() - extension.size());
    if (!IsCatalogueId(stem))
        return false;
    *id = stem;
    return true;
}

bool IsFileInsideDirectory(const std::string& root, const std::string& candidate)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // Resolves symbolic links and fails if the path doesn't exist, so a link leading out of root
    // is judged by its target.
    const fs::path realRoot = fs::canonical(root, error);
    if (error)
        return false;
    const fs::path realFile = fs::canonical(candidate, error);
    if (error || !fs::is_regular_file(realFile, error) || error)
        return false;
    // Compared by whole path components: "/music2/a.mp3" is not inside "/music", though the text
    // begins alike.
    auto r = realRoot.begin();
    auto f = realFile.begin();
    for (; r != realRoot.end(); ++r, ++f) {
        if (f == realFile.end() || *r != *f)
            return false;
    }
    return f != realFile.end();
}

}  // namespace sonvyr
