#pragma once
// The folder where encoded songs are kept between runs. It is the service's
// own: a folder it made, or one already marked as its own (a marker file),
// or one holding nothing but its songs; given a folder that holds anything
// else (the user's files), it keeps its songs in a folder of its own inside
// it and touches nothing beside. It is the user's alone (made 0700; one that
// belongs to someone else is not used), entries are opened only as regular
// files reached through no link and checked by the caller before use,
// written whole (synced, then renamed into place), and the folder keeps to
// a size limit, the least recently used out first. Only files named as its
// songs (or their temporary files) are ever deleted. The index of a music
// folder (MusicIndex.h) is kept there too.
#include "service/FileAccess.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace sonvyr {

class SongCache
{
public:
    // Opens the folder `path`, making it (and its parents) if need be, and
    // clears the temporary files a stopped writer left behind. An empty
    // path keeps nothing.
    SongCache(const std::string& path, uint64_t limitBytes);

    // Empty when the folder is in use; else why not (it then keeps nothing).
    const std::string& Problem() const { return m_problem; }
    // The folder the songs are kept in.
    const std::string& Folder() const { return m_path; }

    // The entry `name` when it is a regular file that `isWhole(fd, size)`
    // accepts; it then counts as just used.
    AudioFile Find(const std::string& name, const std::function<bool(int fd, uint64_t size)>& isWhole) const;

    // Keeps `bytes` as the entry `name` and returns them as an open file. A
    // folder that cannot take them costs the next run time, not this song:
    // the bytes then come back in a file of their own.
    AudioFile Store(const std::string& name, const std::string& bytes);

    // Least recently used entries out until the folder holds no more than
    // its limit. Store() calls it.
    void Trim();

    // The names the cache makes: its entries ("1004-0123456789abcdef-3s-v1.mp3")
    // and their temporary files (the same, then ".tmp-PID-N").
    static bool IsEntryName(const std::string& name);
    static bool IsTemporaryName(const std::string& name);

    // The marker file of a folder that is the cache's own.
    static const char* const MarkerName;
    // The folder made inside a given folder that holds other files.
    static const char* const OwnFolderName;

private:
    bool UseFolder(const std::string& path, bool mayUseInside);
    void ClearTemporaryFiles();

    const uint64_t m_limit;
    std::string m_path;
    FileHandle m_folder;
    std::string m_problem;
    std::mutex m_trimming;
};

}  // namespace sonvyr
