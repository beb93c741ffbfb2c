#pragma once
// Files opened once and then used through their descriptor only, so that
// nothing swapped in under the same name afterwards is ever read.
#include <cstdint>
#include <string>

namespace sonvyr {

// An open file descriptor, closed when the handle goes.
class FileHandle
{
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : m_fd(fd) {}
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept : m_fd(other.Release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int Fd() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int Release();

private:
    int m_fd = -1;
};

// An audio file ready to be sent: its descriptor and its size when opened.
struct AudioFile
{
    FileHandle file;
    uint64_t size = 0;
};

// Opens the folder `path` for the opens below; empty when it cannot.
FileHandle OpenFolder(const std::string& path);

// Opens `name`, an entry of the folder `folderFd`, for reading when it is a
// regular file; not when it is a link, a FIFO (never waited on), a device
// or a folder. Gives its size.
FileHandle OpenRegularFileAt(int folderFd, const std::string& name, uint64_t* size);

// Opens `relative` ("album/song.mp3", no "." or ".." part) beneath the
// folder `folderFd` for reading when it is a regular file, through no
// symbolic link at all and never out of the folder; gives its size. Uses openat2() where the kernel
// has it, else OpenBeneathStepByStep.
FileHandle OpenBeneath(int folderFd, const std::string& relative, uint64_t* size);

// The same, one path component at a time, each opened without following
// a link.
FileHandle OpenBeneathStepByStep(int folderFd, const std::string& relative, uint64_t* size);

// Reads exactly `length` bytes at `offset`; false on an error or the end.
bool ReadAt(int fd, uint64_t offset, char* buffer, size_t length);

}  // namespace sonvyr
