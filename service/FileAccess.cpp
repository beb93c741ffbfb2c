/*
 * Opens regular files beneath an already open folder without following links under it, and reads
 * exact ranges from them. OpenBeneath has the kernel confine the whole path in one call, and turns
 * to a walk folder by folder where that call is unavailable. Either way KeepRegularFile has the
 * last word, and failure comes back as an empty FileHandle.
 */
#include "service/FileAccess.h"

#include <cerrno>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sonvyr {

namespace {

// Read-only, and without waiting on a FIFO or making a terminal ours.
constexpr int ReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;

// Keeps `fd` when it is a regular file (giving its size); closes it otherwise.
FileHandle KeepRegularFile(int fd, uint64_t* size)
{
    // The handle owns fd from here, so a refused file is closed on return. fstat asks about the
    // open file itself, which a rename cannot swap; *size is written only on success.
    FileHandle handle(fd);
    struct stat info;
    if (!handle || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return FileHandle();
    *size = static_cast<uint64_t>(info.st_size);
    return handle;
}

// "album/song.mp3": not from the root, no empty, "." or ".." part.
bool IsPlainRelativePath(const std::string& path)
{
    // "/a", "a//b", "a/" and "" each yield an empty part and are refused.
    size_t start = 0;
    while (true) {
        const size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string::npos)
            return true;
        start = slash + 1;
    }
}

}  // namespace

FileHandle::~FileHandle()
{
    if (m_fd >= 0)
        close(m_fd);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept
{
    // Without this test, assigning a handle to itself would close the descriptor it goes on
    // holding.
    if (this != &other) {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = other.Release();
    }
    return *this;
}

int FileHandle::Release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

FileHandle OpenFolder(const std::string& path)
{
    return FileHandle(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

FileHandle OpenRegularFileAt(int folderFd, const std::string& name, uint64_t* size)
{
    // O_NOFOLLOW covers just the last part of a path, so a slash would let a link in an earlier
    // folder through.
    if (name.empty() || name.find('/') != std::string::npos)
        return FileHandle();
    return KeepRegularFile(openat(folderFd, name.c_str(), ReadFlags), size);
}

FileHandle OpenBeneath(int folderFd, const std::string& relative, uint64_t* size)
{
    if (!IsPlainRelativePath(relative))
        return FileHandle();
    open_how how{};
    how.flags = ReadFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, folderFd, relative.c_str(), &how, sizeof how);
    if (fd >= 0)
        return KeepRegularFile(static_cast<int>(fd), size);
    // Other errors, such as a missing file or a link on the way, are final and not tried again.
    if (errno == ENOSYS || errno == EPERM)  // an older kernel, or a sandbox that hides the call
        return OpenBeneathStepByStep(folderFd, relative, size);
    return FileHandle();
}

FileHandle OpenBeneathStepByStep(int folderFd, const std::string& relative, uint64_t* size)
{
    if (!IsPlainRelativePath(relative))
        return FileHandle();
    // A duplicate, so that the walk can close each folder it leaves while the caller's folderFd
    // stays open.
    FileHandle folder(fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    size_t start = 0;
    while (folder) {
        const size_t slash = relative.find('/', start);
        const std::string part = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (slash == std::string::npos)
            return OpenRegularFileAt(folder.Fd(), part, size);
        // openat runs before the assignment closes the old folder. For "album/song.mp3" this opens
        // "album" and sets start to 6; the next pass opens "song.mp3" as the file.
        folder = FileHandle(openat(folder.Fd(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        start = slash + 1;
    }
    return FileHandle();
}

bool ReadAt(int fd, uint64_t offset, char* buffer, size_t length)
{
    // pread may give less than asked: 600 of 1000 bytes at offset 5000 leave 400 to read at 5600.
    // If the file ends first the result is false, with the buffer partly filled.
    while (length > 0) {
        const ssize_t got = pread(fd, buffer, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        buffer += got;
        offset += static_cast<uint64_t>(got);
        length -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace sonvyr
