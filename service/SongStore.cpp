#include "service/SongStore.h"

#include "service/Id3Tag.h"
#include "service/Mp3Check.h"
#include "service/Mp3Encoder.h"
#include "service/Synth.h"

#include <cstdio>
#include <filesystem>

namespace sonvyr {

// Bump when the synthesis or the encoding changes, so that old files in a
// cache are not served for new ones.
static const char* const FormatVersion = "v1";

SongStore::SongStore(const Catalogue& catalogue, const std::string& cacheDir, int songSeconds,
                     uint64_t cacheLimitBytes)
    : m_cacheDir(cacheDir),
      m_songSeconds(songSeconds),
      m_musicFolder(catalogue.musicDir.empty() ? FileHandle() : OpenFolder(catalogue.musicDir)),
      m_cache(catalogue.musicDir.empty() ? cacheDir : std::string(), cacheLimitBytes)
{
}

std::shared_ptr<const AudioFile> SongStore::Open(const Entry& entry, bool* busy)
{
    if (busy)
        *busy = false;
    return entry.sourceFile.empty() ? OpenSynthesised(entry, busy) : OpenUserFile(entry);
}

std::string SongStore::CacheName(const Entry& entry) const
{
    char name[96];
    std::snprintf(name, sizeof name, "%s-%016llx-%ds-%s.mp3", entry.id.c_str(),
                  static_cast<unsigned long long>(entry.seed), SongSeconds(entry, m_songSeconds), FormatVersion);
    return name;
}

std::string SongStore::CachePath(const Entry& entry) const
{
    const std::string& folder = m_cache.Folder().empty() ? m_cacheDir : m_cache.Folder();
    return (std::filesystem::path(folder) / CacheName(entry)).string();
}

int SongStore::EncodedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_encoded;
}

std::shared_ptr<const AudioFile> SongStore::OpenUserFile(const Entry& entry) const
{
    // Opened once, beneath the folder and through no link, and then only
    // read through its descriptor: the folder may change at any time, and
    // a file replaced by a link must not lead outside it.
    auto file = std::make_shared<AudioFile>();
    file->file = OpenBeneath(m_musicFolder.Fd(), entry.sourceFile, &file->size);
    return file->file ? file : nullptr;
}

std::mutex& SongStore::EntryMutex(const std::string& id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::unique_ptr<std::mutex>& mutex = m_entryMutexes[id];
    if (!mutex)
        mutex = std::make_unique<std::mutex>();
    return *mutex;
}

std::shared_ptr<const AudioFile> SongStore::OpenSynthesised(const Entry& entry, bool* busy)
{
    // Two downloads of a song not yet made: the second waits for the first
    // instead of encoding it again.
    std::lock_guard<std::mutex> entryLock(EntryMutex(entry.id));
    const int seconds = SongSeconds(entry, m_songSeconds);
    const std::string tag = BuildId3v2Tag(entry.title, entry.artist);
    AudioFile cached = m_cache.Find(CacheName(entry), [&](int fd, uint64_t size) {
        return IsEncodedSong(fd, size, tag, seconds);
    });
    if (cached.file)
        return std::make_shared<AudioFile>(std::move(cached));

    std::string mp3;
    {
        const BudgetTicket synthesis = busy ? m_syntheses.TakeInTurn() : m_syntheses.Take();
        if (!synthesis) {
            *busy = true;
            return nullptr;
        }
        if (!EncodeMp3(SynthesiseTune(entry.seed, seconds), SynthSampleRate, entry.title, entry.artist, &mp3))
            return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_encoded;
    }
    AudioFile stored = m_cache.Store(CacheName(entry), mp3);
    return stored.file ? std::make_shared<AudioFile>(std::move(stored)) : nullptr;
}

}  // namespace sonvyr
