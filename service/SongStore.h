#pragma once
// The audio file of each entry, opened for sending: the user's own file, or
// a tune made up and encoded on first request and kept in a cache folder.
#include "service/Catalogue.h"
#include "service/FileAccess.h"
#include "service/SongCache.h"
#include "service/WorkBudget.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace sonvyr {

// Made-up songs encoded at once; each takes a core for a few seconds and
// some 60 MB for ten minutes of sound. A few more requests may wait for
// their turn; the ones after them are told to come back later.
constexpr size_t SynthesesAtOnce = 2;
constexpr size_t SynthesesWaiting = 4;

class SongStore
{
public:
    // `songSeconds` > 0 replaces every synthesised song's own length; the
    // cache folder holds at most `cacheLimitBytes`. Only the catalogue's
    // music folder is kept: every catalogue served later has the same.
    SongStore(const Catalogue& catalogue, const std::string& cacheDir, int songSeconds,
              uint64_t cacheLimitBytes = uint64_t(512) << 20);

    // The entry's file, opened; null when it cannot be made or read (a
    // user's file that is gone, or now a link). Safe to call from several
    // threads at once, for the same entry too: a song is encoded once.
    // With `busy`, a song to be made while SynthesesWaiting others wait
    // already is not: null, and *busy set. Without, the call waits its turn.
    std::shared_ptr<const AudioFile> Open(const Entry& entry, bool* busy = nullptr);

    // Where a synthesised entry's file is cached.
    std::string CachePath(const Entry& entry) const;

    // Why the cache folder is not used, or empty.
    const std::string& CacheProblem() const { return m_cache.Problem(); }

    // How many files this store has encoded (not found in the cache), and
    // the most it encoded at once.
    int EncodedCount() const;
    size_t MostSynthesesAtOnce() const { return m_syntheses.MostTaken(); }

private:
    std::shared_ptr<const AudioFile> OpenUserFile(const Entry& entry) const;
    std::shared_ptr<const AudioFile> OpenSynthesised(const Entry& entry, bool* busy);
    std::string CacheName(const Entry& entry) const;
    std::mutex& EntryMutex(const std::string& id);

    const std::string m_cacheDir;
    const int m_songSeconds;
    const FileHandle m_musicFolder;
    SongCache m_cache;
    WorkBudget m_syntheses{SynthesesAtOnce, SynthesesWaiting};

    mutable std::mutex m_mutex;  // guards the two members below
    std::map<std::string, std::unique_ptr<std::mutex>> m_entryMutexes;
    int m_encoded = 0;
};

}  // namespace sonvyr
