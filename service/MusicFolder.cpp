#include "service/MusicFolder.h"

#include "service/FileAccess.h"
#include "service/MusicIndex.h"
#include "service/PathSafety.h"
#include "service/SongTags.h"
#include "service/Text.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include <sys/stat.h>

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

bool ScanMusicFolder(const std::string& dir, Catalogue* catalogue, std::string* error, const std::string& indexFolder)
{
    std::error_code code;
    const fs::path root = fs::canonical(dir, code);
    if (code || !fs::is_directory(root, code)) {
        *error = "cannot read the music folder " + dir;
        return false;
    }

    // Each file's path inside the folder, reached through no link, with
    // its size and time. A link is followed only to a file inside.
    struct Found
    {
        fs::path path;
        std::string relative;
        struct stat info;
    };
    std::vector<Found> files;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, code);
    for (; !code && it != fs::recursive_directory_iterator(); it.increment(code)) {
        const fs::path& path = it->path();
        if (!HasMp3Extension(path))
            continue;
        Found found{path, std::string(), {}};
        std::error_code ignored;
        if (it->is_symlink(ignored)) {
            if (!IsFileInsideDirectory(root.string(), path.string()))
                continue;
            const fs::path real = fs::canonical(path, ignored);
            if (ignored || stat(real.c_str(), &found.info) != 0)
                continue;
            found.relative = real.lexically_relative(root).string();
        } else {
            // Not through a link: the folders on the way are real ones.
            if (lstat(path.c_str(), &found.info) != 0)
                continue;
            found.relative = path.lexically_relative(root).string();
        }
        if (S_ISREG(found.info.st_mode))
            files.push_back(std::move(found));
    }
    std::sort(files.begin(), files.end(), [](const Found& a, const Found& b) { return a.path < b.path; });

    const std::string indexPath = indexFolder.empty() ? std::string() : MusicIndexPath(indexFolder, root.string());
    const MusicIndex known = indexPath.empty() ? MusicIndex() : ReadMusicIndex(indexPath);
    MusicIndex index;
    bool changed = false;
    const FileHandle folder = OpenFolder(root.string());
    Catalogue result;
    result.musicDir = root.string();
    for (const Found& found : files) {
        IndexedFile file;
        file.size = static_cast<uint64_t>(found.info.st_size);
        file.modified = static_cast<int64_t>(found.info.st_mtim.tv_sec) * 1000000000 + found.info.st_mtim.tv_nsec;
        const auto before = known.find(found.relative);
        if (before != known.end() && before->second.size == file.size && before->second.modified == file.modified) {
            file = before->second;
        } else {
            // Served later by its real place in the folder, reached through no link.
            uint64_t size = 0;
            const FileHandle opened = OpenBeneath(folder.Fd(), found.relative, &size);
            if (!opened)
                continue;
            const SongTags tags = ReadSongTagsFromFile(opened.Fd());
            file.title = tags.title;
            file.artist = tags.artist;
            changed = true;
        }
        Entry entry;
        entry.id = std::to_string(result.entries.size() + 1);
        // A file name may be in any encoding, like tag text.
        entry.title = file.title.empty() ? CapText(TidyText(found.path.stem().string()), MostTagTextBytes) : file.title;
        if (entry.title.empty())
            entry.title = "Sans titre";
        entry.artist = file.artist;
        entry.sourceFile = found.relative;
        entry.playlist = {result.entries.size()};
        result.entries.push_back(std::move(entry));
        index[found.relative] = std::move(file);
    }
    if (result.entries.empty()) {
        *error = "no MP3 file in the music folder " + dir;
        return false;
    }
    if (!indexPath.empty() && (changed || index.size() != known.size()))
        WriteMusicIndex(indexPath, index);
    result.featured = 0;
    result.Index();
    *catalogue = std::move(result);
    return true;
}

}  // namespace sonvyr
