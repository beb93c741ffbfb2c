#include "service/MusicFolder.h"

#include "service/Id3.h"
#include "service/Keywords.h"
#include "service/PathSafety.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace sonvyr {

namespace fs = std::filesystem;

namespace {

bool HasMp3Extension(const fs::path& path)
{
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return extension == ".mp3";
}

// A file name may be in any encoding; pages are UTF-8. Control characters
// become blanks, and the blanks around the name go: clients drop leading
// blanks from the titles they read, so a title must not start with one.
std::string DisplayName(const fs::path& path)
{
    std::string name = path.stem().string();
    if (!DecodeUtf8(name, nullptr))
        name = Latin1ToUtf8(name);
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    }
    return TrimBlanks(name);
}

}  // namespace

bool ScanMusicFolder(const std::string& dir, Catalogue* catalogue, std::string* error)
{
    std::error_code code;
    const fs::path root = fs::canonical(dir, code);
    if (code || !fs::is_directory(root, code)) {
        *error = "cannot read the music folder " + dir;
        return false;
    }

    std::vector<fs::path> files;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, code);
    for (; !code && it != fs::recursive_directory_iterator(); it.increment(code)) {
        const fs::path& path = it->path();
        if (HasMp3Extension(path) && IsFileInsideDirectory(root.string(), path.string()))
            files.push_back(path);
    }
    std::sort(files.begin(), files.end());

    Catalogue result;
    result.musicDir = root.string();
    for (size_t i = 0; i < files.size(); ++i) {
        Entry entry;
        entry.id = std::to_string(i + 1);
        const SongTags tags = ReadSongTagsFromFile(files[i].string());
        entry.title = tags.title.empty() ? DisplayName(files[i]) : tags.title;
        if (entry.title.empty())
            entry.title = "Sans titre";
        entry.artist = tags.artist;
        entry.sourceFile = files[i].string();
        entry.playlist = {i};
        result.entries.push_back(std::move(entry));
    }
    if (result.entries.empty()) {
        *error = "no MP3 file in the music folder " + dir;
        return false;
    }
    result.featured = 0;
    result.Index();
    *catalogue = std::move(result);
    return true;
}

}  // namespace sonvyr
