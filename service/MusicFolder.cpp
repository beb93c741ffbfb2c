#include "service/MusicFolder.h"

#include "service/FileAccess.h"
#include "service/MusicIndex.h"
#include "service/MusicIndexReader.h"
#include "service/PathSafety.h"
#include "service/SongTags.h"
#include "service/Text.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvyr {

namespace fs = std::filesystem;

namespace {

bool HasMp3Extension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return extension == ".mp3";
}

struct Found
{
    std::string listed;    // where the folder lists it ("album/song.mp3")
    std::string relative;  // its real place (a link's target inside the folder)
    uint64_t size;
    int64_t modified;      // nanoseconds since the epoch
};

void Keep(Found found, const struct stat& info, std::vector<Found>* files)
{
    if (!S_ISREG(info.st_mode))
        return;
    found.size = static_cast<uint64_t>(info.st_size);
    found.modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    files->push_back(std::move(found));
}

// The MP3 files under the open folder `folderFd` (at `prefix` inside the
// music folder `root`): one stat each, relative to its folder, through no
// link; folders reached through a link are not entered.
void Walk(const std::string& root, int folderFd, const std::string& prefix, std::vector<Found>* files)
{
    const int fd = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!listing) {
        if (fd >= 0)
            close(fd);
        return;
    }
    while (const dirent* item = readdir(listing)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..")
            continue;
        unsigned char type = item->d_type;
        struct stat info;
        if (type == DT_UNKNOWN) {
            if (fstatat(dirfd(listing), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : S_ISREG(info.st_mode) ? DT_REG : 0;
        }
        if (type == DT_DIR) {
            const FileHandle inner(openat(dirfd(listing), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (inner)
                Walk(root, inner.Fd(), prefix + name + "/", files);
            continue;
        }
        if (!HasMp3Extension(name))
            continue;
        Found found{prefix + name, std::string(), 0, 0};
        if (type == DT_REG) {
            if (fstatat(dirfd(listing), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            found.relative = found.listed;
        } else if (type == DT_LNK) {
            const std::string path = root + "/" + found.listed;
            std::error_code ignored;
            if (!IsFileInsideDirectory(root, path))
                continue;
            const fs::path real = fs::canonical(path, ignored);
            if (ignored || stat(real.c_str(), &info) != 0)
                continue;
            found.relative = real.lexically_relative(root).string();
        } else {
            continue;
        }
        Keep(std::move(found), info, files);
    }
    closedir(listing);
}

// The entry of one file of the folder, titled from its tags or else its name.
void AddEntry(const IndexedFile& file, const std::string& relative, Catalogue* catalogue)
{
    Entry entry;
    entry.id = std::to_string(catalogue->entries.size() + 1);
    // A file name may be in any encoding, like tag text.
    entry.title = file.title.empty() ? TagText(fs::path(file.relative).stem().string()) : file.title;
    if (entry.title.empty())
        entry.title = "Sans titre";
    entry.artist = file.artist;
    entry.sourceFile = relative;
    entry.playlist = {catalogue->entries.size()};
    catalogue->entries.push_back(std::move(entry));
}

}  // namespace

bool CatalogueFromIndex(const std::string& dir, const std::string& indexFolder, Catalogue* catalogue)
{
    std::error_code code;
    const fs::path root = fs::canonical(dir, code);
    if (code || indexFolder.empty())
        return false;
    // Each record goes straight into the catalogue: the index is never
    // held whole beside it. One out of the listing's order (written by
    // hand, or by an older service) leaves the start to a scan, which
    // writes it again in order.
    Catalogue result;
    result.musicDir = root.string();
    std::string last;
    bool inOrder = true;
    const bool read = ReadMusicIndex(MusicIndexPath(indexFolder, root.string()), [&](IndexedFile&& file) {
        if (!inOrder || (!result.entries.empty() && !PathBefore(last, file.relative))) {
            inOrder = false;
            return;
        }
        AddEntry(file, file.real.empty() ? file.relative : file.real, &result);
        last = std::move(file.relative);
    });
    if (!read || !inOrder || result.entries.empty())
        return false;
    result.entries.shrink_to_fit();
    result.featured = 0;
    result.Index();
    *catalogue = std::move(result);
    return true;
}

bool ScanMusicFolder(const std::string& dir, Catalogue* catalogue, std::string* error, const std::string& indexFolder,
                     const std::atomic<bool>* stop)
{
    std::error_code code;
    const fs::path root = fs::canonical(dir, code);
    if (code || !fs::is_directory(root, code)) {
        *error = "cannot read the music folder " + dir;
        return false;
    }

    // Each file's path inside the folder, reached through no link, with
    // its size and time. A link is followed only to a file inside.
    std::vector<Found> files;
    const FileHandle folder = OpenFolder(root.string());
    if (folder)
        Walk(root.string(), folder.Fd(), std::string(), &files);
    std::sort(files.begin(), files.end(),
              [](const Found& a, const Found& b) { return PathBefore(a.listed, b.listed); });

    const std::string indexPath = indexFolder.empty() ? std::string() : MusicIndexPath(indexFolder, root.string());
    // The last scan's records are read along with the listing, a record at
    // a time: they are in its order. A record out of that order, or one
    // after the index shows damage, is not met: its file is read again.
    MusicIndexReader known(indexPath);
    IndexedFile record;
    bool hasRecord = known.Next(&record);
    MusicIndex index;  // in the listing's order, as it is read next time
    index.reserve(files.size());
    bool changed = !known.Usable();
    Catalogue result;
    result.entries.reserve(files.size());
    result.musicDir = root.string();
    for (const Found& found : files) {
        if (stop && *stop) {
            *error = "stopped";
            return false;
        }
        IndexedFile file;
        file.relative = found.listed;  // the listing's order is the index's
        file.real = found.relative == found.listed ? std::string() : found.relative;
        file.size = found.size;
        file.modified = found.modified;
        // Its record, if any, is at or after the last one met; those before
        // it name files gone (or are out of order), and the index is
        // written again without them.
        while (hasRecord && PathBefore(record.relative, found.listed)) {
            changed = true;
            hasRecord = known.Next(&record);
        }
        if (hasRecord && record.relative == found.listed && record.real == file.real && record.size == file.size &&
            record.modified == file.modified) {
            file = std::move(record);
            hasRecord = known.Next(&record);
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
        AddEntry(file, found.relative, &result);
        index.push_back(std::move(file));
    }
    if (result.entries.empty()) {
        *error = "no MP3 file in the music folder " + dir;
        return false;
    }
    // Records left after the last file name files gone; damage shows once
    // read.
    changed = changed || hasRecord || !known.Usable();
    if (!indexPath.empty() && changed)
        WriteMusicIndex(indexPath, index);
    result.featured = 0;
    result.Index();
    *catalogue = std::move(result);
    return true;
}

}  // namespace sonvyr
