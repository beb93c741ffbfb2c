#include "service/MusicFolder.h"

#include "service/FileAccess.h"
#include "service/PathSafety.h"
#include "service/SongTags.h"
#include "service/Text.h"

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

    const FileHandle folder = OpenFolder(root.string());
    Catalogue result;
    result.musicDir = root.string();
    for (const fs::path& path : files) {
        // Served later by its real place in the folder, reached through no link.
        const std::string relative = fs::canonical(path, code).lexically_relative(root).string();
        uint64_t size = 0;
        const FileHandle file = OpenBeneath(folder.Fd(), relative, &size);
        if (code || !file)
            continue;
        Entry entry;
        entry.id = std::to_string(result.entries.size() + 1);
        const SongTags tags = ReadSongTagsFromFile(file.Fd());
        // A file name may be in any encoding, like tag text.
        entry.title = tags.title.empty() ? CapText(TidyText(path.stem().string()), MostTagTextBytes) : tags.title;
        if (entry.title.empty())
            entry.title = "Sans titre";
        entry.artist = tags.artist;
        entry.sourceFile = relative;
        entry.playlist = {result.entries.size()};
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
