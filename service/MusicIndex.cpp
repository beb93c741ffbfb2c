#include "service/MusicIndex.h"

#include "service/Random.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace sonvyr {

namespace {

// Fields end with a zero byte: paths may hold any other byte, tag text
// holds no control character.
const char* const Header = "sonvyr-music-index 2\n";

bool NextField(const std::string& text, size_t* at, std::string* field)
{
    const size_t end = text.find('\0', *at);
    if (end == std::string::npos)
        return false;
    field->assign(text, *at, end - *at);
    *at = end + 1;
    return true;
}

bool IsNumber(const std::string& text)
{
    return !text.empty() && text.size() < 20 && text.find_first_not_of("0123456789-") == std::string::npos;
}

}  // namespace

bool PathBefore(const std::string& a, const std::string& b)
{
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const unsigned char x = a[i] == '/' ? 0 : static_cast<unsigned char>(a[i]);
        const unsigned char y = b[i] == '/' ? 0 : static_cast<unsigned char>(b[i]);
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

std::string MusicIndexPath(const std::string& folder, const std::string& musicDir)
{
    char name[64];
    std::snprintf(name, sizeof name, "music-index-%016llx.idx", static_cast<unsigned long long>(HashText(musicDir)));
    return folder + "/" + name;
}

bool IsMusicIndexName(const std::string& name)
{
    const std::string prefix = "music-index-";
    return name.compare(0, prefix.size(), prefix) == 0 && name.size() >= prefix.size() + 20 &&
           name.find_first_not_of("0123456789abcdef", prefix.size()) == prefix.size() + 16 &&
           name.compare(prefix.size() + 16, 4, ".idx") == 0;
}

MusicIndex ReadMusicIndex(const std::string& path)
{
    MusicIndex index;
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    const std::string text = bytes.str();
    if (text.compare(0, std::strlen(Header), Header) != 0)
        return index;
    size_t at = std::strlen(Header);
    std::string size, modified;
    IndexedFile known;
    index.reserve(text.size() / 64);
    while (at < text.size()) {
        if (!NextField(text, &at, &known.relative) || !NextField(text, &at, &known.real) ||
            !NextField(text, &at, &size) || !NextField(text, &at, &modified) ||
            !NextField(text, &at, &known.title) || !NextField(text, &at, &known.artist) || !IsNumber(size) ||
            !IsNumber(modified))
            return MusicIndex();  // damaged: read every file again
        known.size = std::strtoull(size.c_str(), nullptr, 10);
        known.modified = std::strtoll(modified.c_str(), nullptr, 10);
        index.push_back(std::move(known));
    }
    if (!std::is_sorted(index.begin(), index.end(),
                        [](const IndexedFile& a, const IndexedFile& b) { return PathBefore(a.relative, b.relative); }))
        std::sort(index.begin(), index.end(),
                  [](const IndexedFile& a, const IndexedFile& b) { return PathBefore(a.relative, b.relative); });
    return index;
}

bool WriteMusicIndex(const std::string& path, const MusicIndex& index)
{
    std::string text = Header;
    for (const IndexedFile& known : index) {
        for (const std::string& field : {known.relative, known.real, std::to_string(known.size), std::to_string(known.modified),
                                         known.title, known.artist}) {
            text += field;
            text.push_back('\0');
        }
    }
    const std::string temporary = path + ".tmp-" + std::to_string(getpid());
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file.write(text.data(), static_cast<std::streamsize>(text.size())))
            return std::remove(temporary.c_str()), false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
        return std::remove(temporary.c_str()), false;
    return true;
}

}  // namespace sonvyr
