#include "model/FileBytes.h"

#include "model/FileErrorText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

const mode_t kPrivate = 0600;
// Written bytes are handed to the disk in steps of this size while the song
// arrives: the flush at its end then waits for the last step alone, not for
// the whole song (64 MiB took 100 ms or more to flush at the end).
const std::uint64_t kWritebackStep = std::uint64_t(4) << 20;

void Tell(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

// The folder's entry for a new file, flushed so that the name lasts as long
// as the bytes.
int FlushFolderOf(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int failure = fsync(fd) == 0 || errno == EINVAL ? 0 : errno;  // EINVAL: a folder that cannot be flushed
    close(fd);
    return failure;
}

// Opens `path`, which must be a regular file; on failure tells why and
// answers -1.
int OpenRegular(const std::string& path, int flags, std::string* error, std::uint64_t* size)
{
    const int fd = open(path.c_str(), flags | O_CLOEXEC, kPrivate);
    if (fd < 0) {
        Tell(error, FileErrorText(FileStep::Open, errno));
        return -1;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int why = S_ISDIR(status.st_mode) ? EISDIR : errno != 0 ? errno : EINVAL;
        close(fd);
        Tell(error, FileErrorText(FileStep::Open, why));
        return -1;
    }
    *size = static_cast<std::uint64_t>(status.st_size);
    return fd;
}

}  // namespace

std::shared_ptr<FileBytes> FileBytes::Create(const std::string& path, IfPresent ifPresent, std::string* error)
{
    const int flags = O_RDWR | O_CREAT | (ifPresent == IfPresent::Refuse ? O_EXCL : O_TRUNC);
    std::uint64_t size = 0;
    const int fd = OpenRegular(path, flags, error, &size);
    if (fd < 0)
        return nullptr;
    return std::shared_ptr<FileBytes>(new FileBytes(fd, path, 0, Origin::Made));
}

std::shared_ptr<FileBytes> FileBytes::Resume(const std::string& path, std::uint64_t held, std::string* error)
{
    std::uint64_t size = 0;
    const int fd = OpenRegular(path, O_RDWR | O_CREAT, error, &size);
    if (fd < 0)
        return nullptr;
    const std::uint64_t kept = std::min(size, held);
    if (kept < size && ftruncate(fd, static_cast<off_t>(kept)) != 0) {
        Tell(error, FileErrorText(FileStep::Write, errno));
        close(fd);
        return nullptr;
    }
    return std::shared_ptr<FileBytes>(new FileBytes(fd, path, kept, Origin::Resumed));
}

std::shared_ptr<FileBytes> FileBytes::OpenComplete(const std::string& path, std::string* error)
{
    std::uint64_t size = 0;
    const int fd = OpenRegular(path, O_RDONLY, error, &size);
    if (fd < 0)
        return nullptr;
    // Opened again while it is read (OpenForReading): a whole song holds no
    // descriptor while it waits in the playlist.
    close(fd);
    return std::shared_ptr<FileBytes>(new FileBytes(-1, path, size, Origin::Whole));
}

std::shared_ptr<FileBytes> FileBytes::Checked(const std::string& path, std::uint64_t size)
{
    return std::shared_ptr<FileBytes>(new FileBytes(-1, path, size, Origin::Whole));
}

FileBytes::FileBytes(int fd, std::string path, std::uint64_t size, Origin origin)
    : m_fd(fd), m_path(std::move(path)), m_origin(origin), m_written(size), m_sentToDisk(size)
{
    m_arrival.Publish(size);
    if (origin == Origin::Whole)
        m_arrival.Complete();
}

FileBytes::~FileBytes()
{
    if (m_fd >= 0)
        close(m_fd);
    else
        ForgetOpenFile(this);
}

void FileBytes::Announce(std::uint64_t size)
{
    m_arrival.Announce(size);
}

bool FileBytes::Append(const void* bytes, std::size_t count)
{
    if (m_arrival.State().complete) {
        m_error = FileErrorText(FileStep::Write, EBADF);
        return false;
    }
    const char* from = static_cast<const char*>(bytes);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t step = pwrite(m_fd, from + done, count - done, static_cast<off_t>(m_written + done));
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0) {
            m_error = FileErrorText(FileStep::Write, step < 0 ? errno : ENOSPC);
            // What went in of this call is cut off: the file holds exactly
            // the published bytes (should the cut fail, they stay unread and
            // the next append writes over them).
            if (done > 0) {
                [[maybe_unused]] const int cut = ftruncate(m_fd, static_cast<off_t>(m_written));
            }
            return false;
        }
        done += static_cast<std::size_t>(step);
    }
    m_written += done;
    m_arrival.Publish(m_written);
    SendToDisk();
    return true;
}

bool FileBytes::TakeBack(std::uint64_t size)
{
    if (m_fd < 0 || size > m_written || !m_arrival.TakeBack(size))
        return false;
    m_written = size;
    m_sentToDisk = std::min(m_sentToDisk, size - size % kWritebackStep);
    if (ftruncate(m_fd, static_cast<off_t>(size)) != 0) {
        // Published no further than `size`: the next appends write over
        // what stayed, and a failed load leaves the file to a later check.
        m_error = FileErrorText(FileStep::Write, errno);
        return false;
    }
    return true;
}

void FileBytes::SendToDisk()
{
    if (m_written - m_sentToDisk < kWritebackStep)
        return;
    // Whole steps only: the page the next append goes on writing stays out
    // of the disk's hands. Starting the writing never waits for it; it may
    // fail where a file system has no such thing, and Complete's flush
    // still stands for durability.
    const std::uint64_t end = m_written - m_written % kWritebackStep;
    [[maybe_unused]] const int started = sync_file_range(m_fd, static_cast<off_t>(m_sentToDisk),
                                                         static_cast<off_t>(end - m_sentToDisk), SYNC_FILE_RANGE_WRITE);
    m_sentToDisk = end;
}

bool FileBytes::Complete()
{
    if (m_origin != Origin::Whole) {
        if (fdatasync(m_fd) != 0) {
            m_error = FileErrorText(FileStep::Flush, errno);
            return false;
        }
        if (m_origin == Origin::Made) {
            if (const int failure = FlushFolderOf(m_path)) {
                m_error = FileErrorText(FileStep::Flush, failure);
                return false;
            }
        }
    }
    m_arrival.Complete();
    return true;
}

void FileBytes::Fail()
{
    m_arrival.Fail();
}

std::string FileBytes::Error() const
{
    return m_error;
}

void FileBytes::Discard()
{
    // A whole song's readers read on from a descriptor opened before its
    // name goes.
    if (m_fd < 0) {
        std::lock_guard<std::mutex> lock(m_pinMutex);
        if (!m_pinned)
            m_pinned = OpenForReading(this, m_path);
    }
    unlink(m_path.c_str());
}

ByteSourceState FileBytes::State() const
{
    return m_arrival.State();
}

std::size_t FileBytes::Reading(std::uint64_t offset, std::size_t count) const
{
    return m_arrival.Reading(offset, count);
}

std::size_t FileBytes::CopyOut(std::uint64_t offset, void* into, std::size_t count) const
{
    // Published bytes do not change while they are read: read without the
    // lock, while the writer goes on past them.
    if (count == 0)
        return 0;
    std::shared_ptr<const FileHandle> handle;
    if (m_fd < 0) {
        {
            std::lock_guard<std::mutex> lock(m_pinMutex);
            handle = m_pinned;
        }
        if (!handle)
            handle = OpenForReading(this, m_path);
        if (!handle)
            return 0;  // the file went: the reader sees a short read
    }
    const int fd = handle ? handle->fd : m_fd;
    char* to = static_cast<char*>(into);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t step = pread(fd, to + done, count - done, static_cast<off_t>(offset + done));
        if (step < 0 && errno == EINTR)
            continue;
        if (step <= 0)
            break;  // an error of the disk: the reader sees a short read
        done += static_cast<std::size_t>(step);
    }
    return done;
}

ByteSourceState FileBytes::WaitBeyond(std::uint64_t known, const std::atomic<bool>& stop) const
{
    return m_arrival.WaitBeyond(known, stop);
}

void FileBytes::WakeWaiters() const
{
    m_arrival.WakeWaiters();
}
