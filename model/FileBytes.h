#pragma once
// A song's bytes in a file as they arrive: one thread appends at the end of
// the file, any number read at the same time. Readers copy with pread, never
// through a mapping, so the program's own memory stays the same whatever the
// songs' sizes: the pages read stay in the system's page cache, the
// system's to reclaim.
#include "model/ByteArrival.h"
#include "model/OpenFiles.h"
#include "model/SongBytes.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class FileBytes final : public SongBytes
{
public:
    enum class IfPresent { Refuse, Truncate };

    // Each factory answers null when the file cannot be had, with why in
    // `error` (French, UTF-8; `error` may be null).
    // A new empty file at `path` (mode 0600), arriving. An existing file is
    // refused, or emptied.
    static std::shared_ptr<FileBytes> Create(const std::string& path, IfPresent ifPresent, std::string* error);
    // A partial file whose first `held` bytes are known good: cut to them,
    // arriving, appends go on after them. A file shorter than `held` (or
    // none: it is made) goes on from its own end; Written tells where.
    static std::shared_ptr<FileBytes> Resume(const std::string& path, std::uint64_t held, std::string* error);
    // A whole song, read only: complete, its size the file's.
    static std::shared_ptr<FileBytes> OpenComplete(const std::string& path, std::string* error);
    // A whole song of `size` bytes whose file was checked already (the
    // library's start): nothing is opened until it is read.
    static std::shared_ptr<FileBytes> Checked(const std::string& path, std::uint64_t size);

    ~FileBytes() override;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    // Appends write at the end of the file (a failed one leaves the file as
    // it was), and start the disk's writing of every few MiB behind them
    // without waiting for it; Complete flushes the file's bytes to its disk
    // first (only the last few MiB are then left to write), and its name
    // once for a file made here. A complete file takes no more bytes.
    void Announce(std::uint64_t size) override;
    bool Append(const void* bytes, std::size_t count) override;
    bool TakeBack(std::uint64_t size) override;
    bool Complete() override;
    void Fail() override;
    std::string Error() const override;
    // Removes the file's name; the bytes stay readable through this object.
    void Discard() override;

    ByteSourceState State() const override;
    ByteSourceState WaitBeyond(std::uint64_t known, const std::atomic<bool>& stop) const override;
    void WakeWaiters() const override;

    // Any thread. The bytes the file holds, every one of them published:
    // what a later Resume may be given as held.
    std::uint64_t Written() const { return Size(); }
    const std::string& Path() const { return m_path; }

private:
    std::size_t Reading(std::uint64_t offset, std::size_t count) const override;
    std::size_t CopyOut(std::uint64_t offset, void* into, std::size_t count) const override;

    enum class Origin { Made, Resumed, Whole };
    FileBytes(int fd, std::string path, std::uint64_t size, Origin origin);
    // Starts the disk's writing of the whole steps appended since the last.
    void SendToDisk();

    const int m_fd;  // -1 for a whole song: opened while read (OpenForReading)
    const std::string m_path;
    const Origin m_origin;
    ByteArrival m_arrival;
    // The writer's own.
    std::uint64_t m_written;    // the file's size, published
    std::uint64_t m_sentToDisk;  // bytes below this were handed to the disk's writing
    std::string m_error;
    // A whole song's file once its name went (Discard): read from here on.
    mutable std::mutex m_pinMutex;
    std::shared_ptr<const FileHandle> m_pinned;  // guarded
};
