#pragma once
// The bytes of each entry's audio file: the user's own file, or a tune made
// up and encoded on first request and kept in a cache directory.
#include "service/Catalogue.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace sonvyr {

class SongStore
{
public:
    // `songSeconds` > 0 replaces every synthesised song's own length.
    SongStore(const Catalogue& catalogue, std::string cacheDir, int songSeconds);

    // The whole file, or null when it cannot be made or read. Safe to call
    // from several threads at once, for the same entry too.
    std::shared_ptr<const std::string> Load(const Entry& entry);

    // Where a synthesised entry's file is cached.
    std::string CachePath(const Entry& entry) const;

    // How many files this store has encoded (not found in the cache).
    int EncodedCount() const;

private:
    std::shared_ptr<const std::string> LoadUserFile(const Entry& entry) const;
    std::shared_ptr<const std::string> LoadSynthesised(const Entry& entry);
    std::mutex& EntryMutex(const std::string& id);

    const Catalogue& m_catalogue;
    const std::string m_cacheDir;
    const int m_songSeconds;

    mutable std::mutex m_mutex;  // guards the two members below
    std::map<std::string, std::unique_ptr<std::mutex>> m_entryMutexes;
    int m_encoded = 0;
};

// Writes `bytes` to `path` so that no reader ever sees a partial file: a
// temporary file in the same directory, renamed over the target.
bool WriteFileAtomically(const std::string& path, const std::string& bytes);

// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string* bytes, size_t maxBytes = size_t(1) << 30);

}  // namespace sonvyr
