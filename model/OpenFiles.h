#pragma once
// The files of whole songs are opened only while they are read: a playlist
// of thousands of songs would otherwise hold thousands of descriptors, past
// what a process may open. At most kMaxOpenFiles stay open across the
// program, the least recently read closed first; a reader holds its handle
// for the read, so no file is closed under it.
#include <memory>
#include <string>

class FileHandle
{
public:
    explicit FileHandle(int fd) : fd(fd) {}
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    const int fd;
};

constexpr std::size_t kMaxOpenFiles = 32;

// Any thread. The open file of `owner`, at `path` (opened now if it was not
// open); null when it cannot be opened.
std::shared_ptr<const FileHandle> OpenForReading(const void* owner, const std::string& path);
// `owner` goes: its file is closed once no read holds it.
void ForgetOpenFile(const void* owner);
// How many files are open for reading now (tests).
std::size_t OpenFileCount();
