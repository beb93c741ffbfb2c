#pragma once
// Writes a song's bytes into its file in the library, as they arrive, and
// tells how many are synced to disk: the store's rows never claim more
// (LibraryStore::Durable, Complete).
#include "library/SongId.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace library {

class SongFileWriter
{
public:
    // Opens (or makes, mode 0600) the file of song `id` in the library
    // `folder`, never through a link, to write on from `from`: bytes past it
    // are cut off. Null, with `*error` in French, when it cannot, or when the
    // file holds fewer than `from` bytes.
    static std::unique_ptr<SongFileWriter> Open(const std::string& folder, SongId id, std::uint64_t from,
                                                std::string* error);
    ~SongFileWriter();
    SongFileWriter(const SongFileWriter&) = delete;
    SongFileWriter& operator=(const SongFileWriter&) = delete;

    // Appends `count` bytes; false, with Error(), when not all were written
    // (Written() counts those that were).
    bool Write(const char* data, std::size_t count);
    // Syncs what was written; then Durable() == Written().
    bool Sync();

    std::uint64_t Written() const { return m_written; }
    std::uint64_t Durable() const { return m_durable; }
    const std::string& Error() const { return m_error; }

private:
    SongFileWriter(int fd, std::string folder, bool made, std::uint64_t from);
    bool Fail(int systemError);

    const int m_fd;
    const std::string m_songFolder;
    bool m_entryUnsynced;  // made now: its folder's entry needs a sync too
    std::uint64_t m_written;
    std::uint64_t m_durable;
    std::string m_error;
};

}  // namespace library
