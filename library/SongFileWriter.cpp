/*
 * Appends a song's bytes to one open file while keeping two counts: bytes handed to the system and
 * bytes known to be on disk. Open settles the starting offset, Write moves the first count, and
 * Sync brings the second up to it. A failure leaves a French text, in the caller's string for Open
 * and in m_error afterwards.
 */
#include "library/SongFileWriter.h"

#include "library/LibraryPaths.h"
#include "library/StoreErrors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace library {

namespace {

int SyncFolder(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int failure = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return failure;
}

}  // namespace

std::unique_ptr<SongFileWriter> SongFileWriter::Open(const std::string& folder, SongId id, std::uint64_t from,
                                                     std::string* error)
{
    const std::string path = SongFilePath(folder, id);
    bool made = false;
    int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // O_EXCL makes the call fail if the file exists by now, so `made` is true only when the
        // folder has a new entry to sync.
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        made = fd >= 0;
    }
    if (fd < 0) {
        *error = errno == ELOOP ? "le fichier de la chanson est un lien symbolique" : SystemErrorText(errno);
        return nullptr;
    }
    struct stat info;
    int failure = fstat(fd, &info) == 0 ? 0 : errno;
    // The order matters: ftruncate is reached only for a regular file holding at least `from`
    // bytes. With 500 bytes and `from` 300, the last 200 are cut and writing goes on at 300.
    if (failure == 0 && !S_ISREG(info.st_mode))
        *error = "le fichier de la chanson n'est pas un fichier ordinaire";
    else if (failure == 0 && static_cast<std::uint64_t>(info.st_size) < from)
        *error = "fichier de la chanson plus court que prévu";
    else if (failure == 0 && (ftruncate(fd, static_cast<off_t>(from)) != 0 ||
                              lseek(fd, static_cast<off_t>(from), SEEK_SET) < 0))
        failure = errno;
    else if (failure == 0)
        return std::unique_ptr<SongFileWriter>(new SongFileWriter(fd, SongFolder(folder), made, from));
    if (failure != 0)
        *error = SystemErrorText(failure);
    close(fd);
    return nullptr;
}

SongFileWriter::SongFileWriter(int fd, std::string songFolder, bool made, std::uint64_t from)
    : m_fd(fd), m_songFolder(std::move(songFolder)), m_entryUnsynced(made), m_written(from), m_durable(from)
{
}

SongFileWriter::~SongFileWriter()
{
    close(m_fd);
}

bool SongFileWriter::Fail(int systemError)
{
    m_error = SystemErrorText(systemError);
    return false;
}

bool SongFileWriter::Write(const char* data, std::size_t count)
{
    while (count > 0) {
        const ssize_t written = write(m_fd, data, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return Fail(errno);
        // Without this, a write that takes nothing would repeat for ever.
        if (written == 0)
            return Fail(ENOSPC);
        // A file size limit writes what fits, then refuses with EFBIG.
        data += written;
        count -= static_cast<std::size_t>(written);
        m_written += static_cast<std::uint64_t>(written);
    }
    return true;
}

bool SongFileWriter::Sync()
{
    if (fdatasync(m_fd) != 0)
        return Fail(errno);
    // Syncing the file does not cover its name in the folder, so a new file could be lost in a
    // crash. The flag stays set on failure, and the next Sync tries again.
    if (m_entryUnsynced) {
        if (const int failure = SyncFolder(m_songFolder))
            return Fail(failure);
        m_entryUnsynced = false;
    }
    m_durable = m_written;
    return true;
}

}  // namespace library
