#include "service/SongCache.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvyr {

namespace {

const char* const TemporaryMark = ".tmp-";

// The names in the folder `folderFd`, "." and ".." left out.
std::vector<std::string> Names(int folderFd)
{
    std::vector<std::string> names;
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

SongCache::SongCache(const std::string& path, uint64_t limitBytes) : m_limit(limitBytes)
{
    if (path.empty())
        return;  // nothing to keep
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        m_problem = "cannot make the cache folder " + path;
        return;
    }
    // Not through a link: under a shared folder such as /tmp, anyone could
    // have put one there.
    FileHandle folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (!folder || fstat(folder.Fd(), &info) != 0) {
        m_problem = "the cache folder " + path + " is not a folder";
        return;
    }
    if (info.st_uid != geteuid()) {
        m_problem = "the cache folder " + path + " belongs to another user";
        return;
    }
    if ((info.st_mode & 077) != 0 && fchmod(folder.Fd(), 0700) != 0) {
        m_problem = "cannot make the cache folder " + path + " private";
        return;
    }
    m_folder = std::move(folder);
    ClearTemporaryFiles();
}

void SongCache::ClearTemporaryFiles()
{
    for (const std::string& name : Names(m_folder.Fd())) {
        if (name.find(TemporaryMark) != std::string::npos)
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
    futimens(found.file.Fd(), nullptr);  // just used: among the last to go
    return found;
}

AudioFile SongCache::Store(const std::string& name, const std::string& bytes)
{
    static std::atomic<unsigned> counter{0};
    AudioFile stored;
    stored.size = bytes.size();
    if (m_folder) {
        const std::string temporary = name + TemporaryMark + std::to_string(getpid()) + "-" + std::to_string(counter++);
        FileHandle file(openat(m_folder.Fd(), temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               0600));
        // Synced before the rename, so that after a crash the name holds
        // either the whole song or nothing new.
        if (file && WriteAll(file.Fd(), bytes) && fsync(file.Fd()) == 0) {
            const bool kept = renameat(m_folder.Fd(), temporary.c_str(), m_folder.Fd(), name.c_str()) == 0;
            if (!kept)
                unlinkat(m_folder.Fd(), temporary.c_str(), 0);
            stored.file = std::move(file);
            if (kept)
                Trim();
            return stored;
        }
        if (file)
            unlinkat(m_folder.Fd(), temporary.c_str(), 0);
    }
    stored.file = FileHandle(memfd_create("sonvyr-song", MFD_CLOEXEC));
    if (!stored.file || !WriteAll(stored.file.Fd(), bytes))
        return AudioFile();
    return stored;
}

void SongCache::Trim()
{
    if (!m_folder)
        return;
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
        if (name.find(TemporaryMark) == std::string::npos &&
            fstatat(m_folder.Fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
            entries.push_back({name, static_cast<uint64_t>(info.st_size), info.st_mtim});
            total += static_cast<uint64_t>(info.st_size);
        }
    }
    std::sort(entries.begin(), entries.end(), [](const Kept& a, const Kept& b) {
        return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec < b.used.tv_sec : a.used.tv_nsec < b.used.tv_nsec;
    });
    for (const Kept& entry : entries) {
        if (total <= m_limit)
            break;
        if (unlinkat(m_folder.Fd(), entry.name.c_str(), 0) == 0)
            total -= entry.size;
    }
}

}  // namespace sonvyr
