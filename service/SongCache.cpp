/*
 * Keeps encoded songs as files in one folder, reached through a descriptor opened once. The
 * constructor has UseFolder choose and check the folder, then clears leftover temporary files;
 * m_folder is set only when every check has passed, and the other methods take an unset one to
 * mean that nothing is kept. Store writes under a temporary name, renames and then trims, while
 * Find refreshes the access time by which Trim orders its removals. The name checks decide both
 * which folders count as the cache's own and which files may be deleted.
 */
#include "service/SongCache.h"

#include "service/MusicIndex.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvyr {

const char* const SongCache::MarkerName = ".sonvyr-service-cache";
const char* const SongCache::OwnFolderName = "sonvyr-service-cache";

namespace {

const char* const TemporaryMark = ".tmp-";
const char* const MarkerText =
    "This folder is sonvyr-service's cache of made-up songs: it deletes the songs it made here.\n";

// An empty range is refused, so a name lacking its number fails, and so is an end past the text,
// npos included.
bool AllOf(const std::string& text, size_t from, size_t to, bool (*accept)(char))
{
    if (from >= to || to > text.size())
        return false;
    for (size_t i = from; i < to; ++i) {
        if (!accept(text[i]))
            return false;
    }
    return true;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f');
}

// The names in the folder `folderFd`, "." and ".." left out.
std::vector<std::string> Names(int folderFd)
{
    std::vector<std::string> names;
    // closedir closes the descriptor it was given, so the listing works on a copy and the folder's
    // own stays open.
    const int fd = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    DIR* folder = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!folder) {
        if (fd >= 0)
            close(fd);
        return names;
    }
    rewinddir(folder);  // the copy shares the offset an earlier listing left at the end
    while (const dirent* item = readdir(folder)) {
        const std::string name = item->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(folder);
    return names;
}

// A write may take only part of the bytes, so the loop goes on from where it stopped. An
// interrupted call is repeated; a result of zero counts as failure, or the loop might never end.
bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

}  // namespace

// A separator that is not found passes npos on to version, which is tested first. In
// "1004-0123456789abcdef-3s-v1.mp3" seed is 4, seconds 21 (4 + 17, for sixteen hex digits and a
// dash), version 23 and extension 27, leaving "3" and "1" as the two numbers.
bool SongCache::IsEntryName(const std::string& name)
{
    // ID-SEED-Ns-vV.mp3
    const size_t seed = name.find('-');
    const size_t seconds = seed == std::string::npos ? seed : name.find('-', seed + 1);
    const size_t version = seconds == std::string::npos ? seconds : name.find("s-v", seconds + 1);
    const size_t extension = name.size() >= 4 ? name.size() - 4 : 0;
    return version != std::string::npos && name.compare(extension, 4, ".mp3") == 0 &&
           AllOf(name, 0, seed, IsDigit) && seed + 17 == seconds && AllOf(name, seed + 1, seconds, IsHexDigit) &&
           AllOf(name, seconds + 1, version, IsDigit) && AllOf(name, version + 3, extension, IsDigit);
}

bool SongCache::IsTemporaryName(const std::string& name)
{
    // ENTRY.tmp-PID-N (numbers and dashes)
    const size_t mark = name.find(TemporaryMark);
    if (mark == std::string::npos || !IsEntryName(name.substr(0, mark)))
        return false;
    const size_t start = mark + std::strlen(TemporaryMark);
    // The first character after the mark must be a digit, which refuses a bare ".tmp-" and one
    // followed by a dash.
    return AllOf(name, start, start + 1, IsDigit) &&
           AllOf(name, start, name.size(), [](char c) { return IsDigit(c) || c == '-'; });
}

SongCache::SongCache(const std::string& path, uint64_t limitBytes) : m_limit(limitBytes)
{
    if (path.empty())
        return;  // nothing to keep
    std::error_code error;
    // Only the parents are made here: UseFolder makes the last folder itself, to learn whether it
    // is new and to give it its mode. An error is left to show there, when mkdir fails.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    if (UseFolder(path, true))
        ClearTemporaryFiles();
}

// Checks the folder through its open descriptor, so what was checked is what gets used even if the
// path is replaced later. The inner call passes false for mayUseInside, so the search goes one
// folder deep at most.
bool SongCache::UseFolder(const std::string& path, bool mayUseInside)
{
    const bool made = mkdir(path.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) {
        m_problem = "cannot make the cache folder " + path;
        return false;
    }
    // Not through a link: under a shared folder such as /tmp, anyone could
    // have put one there.
    FileHandle folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (!folder || fstat(folder.Fd(), &info) != 0) {
        m_problem = "the cache folder " + path + " is not a folder";
        return false;
    }
    if (info.st_uid != geteuid()) {
        m_problem = "the cache folder " + path + " belongs to another user";
        return false;
    }
    // Ours when just made, marked, or holding only songs of ours (a cache
    // of an older service, made before the marker).
    bool ours = made || faccessat(folder.Fd(), MarkerName, F_OK, AT_SYMLINK_NOFOLLOW) == 0;
    if (!ours) {
        const std::vector<std::string> names = Names(folder.Fd());
        // An empty folder passes too, since all_of holds for no names.
        ours = std::all_of(names.begin(), names.end(), [](const std::string& name) {
            return IsEntryName(name) || IsTemporaryName(name) || IsMusicIndexName(name);
        });
    }
    if (!ours) {
        if (!mayUseInside) {
            m_problem = "the cache folder " + path + " holds files that are not the service's";
            return false;
        }
        return UseFolder((std::filesystem::path(path) / OwnFolderName).string(), false);
    }
    // The mask covers the rights of group and others: 0750 & 077 is 050, so such a folder is
    // narrowed to 0700, and refused if that fails.
    if ((info.st_mode & 077) != 0 && fchmod(folder.Fd(), 0700) != 0) {
        m_problem = "cannot make the cache folder " + path + " private";
        return false;
    }
    // O_EXCL makes this fail when a marker exists, which leaves it as it is. Only its presence is
    // ever tested, so a failed write of the text does no harm.
    const int marker = openat(folder.Fd(), MarkerName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (marker >= 0) {
        (void)!write(marker, MarkerText, std::strlen(MarkerText));
        close(marker);
    }
    m_path = path;
    m_folder = std::move(folder);
    return true;
}

void SongCache::ClearTemporaryFiles()
{
    for (const std::string& name : Names(m_folder.Fd())) {
        if (IsTemporaryName(name))
            unlinkat(m_folder.Fd(), name.c_str(), 0);
    }
}

AudioFile SongCache::Find(const std::string& name, const std::function<bool(int fd, uint64_t size)>& isWhole) const
{
    AudioFile found;
    if (!m_folder)
        return found;
    found.file = OpenRegularFileAt(m_folder.Fd(), name, &found.size);
    if (!found.file || !isWhole(found.file.Fd(), found.size))
        return AudioFile();
    // Just used: among the last to go. The mark is its access time, not its
    // modification time, which names the song's version (its ETag) and
    // must stay as it is.
    const timespec used[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
    futimens(found.file.Fd(), used);
    return found;
}

AudioFile SongCache::Store(const std::string& name, const std::string& bytes)
{
    static std::atomic<unsigned> counter{0};
    AudioFile stored;
    stored.size = bytes.size();
    if (m_folder) {
        // The process number keeps apart services sharing the folder, the counter the threads of
        // one; an entry may become "1004-0123456789abcdef-3s-v1.mp3.tmp-812-0".
        const std::string temporary = name + TemporaryMark + std::to_string(getpid()) + "-" + std::to_string(counter++);
        FileHandle file(openat(m_folder.Fd(), temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               0600));
        // Synced before the rename, so that after a crash the name holds
        // either the whole song or nothing new.
        if (file && WriteAll(file.Fd(), bytes) && fsync(file.Fd()) == 0) {
            const bool kept = renameat(m_folder.Fd(), temporary.c_str(), m_folder.Fd(), name.c_str()) == 0;
            if (!kept)
                unlinkat(m_folder.Fd(), temporary.c_str(), 0);
            // The descriptor still reads the whole song if the rename failed and the name was
            // removed, or if Trim removes the new entry at once.
            stored.file = std::move(file);
            if (kept)
                Trim();
            return stored;
        }
        if (file)
            unlinkat(m_folder.Fd(), temporary.c_str(), 0);
    }
    // Reached when there is no folder or the write or sync failed: the song then lives in an
    // anonymous file in memory, which goes when its last descriptor is closed. If that fails too,
    // the caller gets an empty AudioFile.
    stored.file = FileHandle(memfd_create("sonvyr-song", MFD_CLOEXEC));
    if (!stored.file || !WriteAll(stored.file.Fd(), bytes))
        return AudioFile();
    return stored;
}

void SongCache::Trim()
{
    if (!m_folder)
        return;
    // One trim at a time: two working from the same listing would fail to remove each other's
    // files, leave their sizes in the total and go on to delete more songs than needed.
    std::lock_guard<std::mutex> lock(m_trimming);
    struct Kept
    {
        std::string name;
        uint64_t size;
        timespec used;
    };
    std::vector<Kept> entries;
    uint64_t total = 0;
    for (const std::string& name : Names(m_folder.Fd())) {
        struct stat info;
        // Only regular files with an entry name count towards the limit; the marker, temporary
        // files and a music index are neither counted nor removed.
        if (IsEntryName(name) &&
            fstatat(m_folder.Fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
            entries.push_back({name, static_cast<uint64_t>(info.st_size), info.st_atim});
            total += static_cast<uint64_t>(info.st_size);
        }
    }
    std::sort(entries.begin(), entries.end(), [](const Kept& a, const Kept& b) {
        return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec < b.used.tv_sec : a.used.tv_nsec < b.used.tv_nsec;
    });
    // Oldest access first. With a limit of 100 and sizes 40, 50 and 30 the total is 120; removing
    // the 40 leaves 80 and ends the loop. A file that cannot be removed stays in the total, so the
    // next one goes instead.
    for (const Kept& entry : entries) {
        if (total <= m_limit)
            break;
        if (unlinkat(m_folder.Fd(), entry.name.c_str(), 0) == 0)
            total -= entry.size;
    }
}

}  // namespace sonvyr
