#include "service/SongStore.h"

#include "service/Mp3Encoder.h"
#include "service/PathSafety.h"
#include "service/Synth.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace sonvyr {

namespace fs = std::filesystem;

// Bump when the synthesis or the encoding changes, so that old files in a
// cache are not served for new ones.
static const char* const FormatVersion = "v1";

SongStore::SongStore(const Catalogue& catalogue, std::string cacheDir, int songSeconds)
    : m_catalogue(catalogue), m_cacheDir(std::move(cacheDir)), m_songSeconds(songSeconds)
{
}

std::shared_ptr<const std::string> SongStore::Load(const Entry& entry)
{
    return entry.sourceFile.empty() ? LoadSynthesised(entry) : LoadUserFile(entry);
}

std::string SongStore::CachePath(const Entry& entry) const
{
    const int seconds = SongSeconds(entry, m_songSeconds);
    char name[96];
    std::snprintf(name, sizeof name, "%s-%016llx-%ds-%s.mp3", entry.id.c_str(),
                  static_cast<unsigned long long>(entry.seed), seconds, FormatVersion);
    return (fs::path(m_cacheDir) / name).string();
}

int SongStore::EncodedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_encoded;
}

std::shared_ptr<const std::string> SongStore::LoadUserFile(const Entry& entry) const
{
    // Checked again at every request: the folder may have changed since it
    // was scanned, and a file replaced by a link must not lead outside it.
    if (!IsFileInsideDirectory(m_catalogue.musicDir, entry.sourceFile))
        return nullptr;
    auto bytes = std::make_shared<std::string>();
    if (!ReadWholeFile(entry.sourceFile, bytes.get()))
        return nullptr;
    return bytes;
}

std::mutex& SongStore::EntryMutex(const std::string& id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::unique_ptr<std::mutex>& mutex = m_entryMutexes[id];
    if (!mutex)
        mutex = std::make_unique<std::mutex>();
    return *mutex;
}

std::shared_ptr<const std::string> SongStore::LoadSynthesised(const Entry& entry)
{
    // Two downloads of a song not yet made: the second waits for the first
    // instead of encoding it again.
    std::lock_guard<std::mutex> entryLock(EntryMutex(entry.id));
    const std::string path = CachePath(entry);
    auto bytes = std::make_shared<std::string>();
    if (ReadWholeFile(path, bytes.get()) && !bytes->empty())
        return bytes;

    const int seconds = SongSeconds(entry, m_songSeconds);
    if (!EncodeMp3(SynthesiseTune(entry.seed, seconds), SynthSampleRate, entry.title, entry.artist, bytes.get()))
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_encoded;
    }
    std::error_code error;
    fs::create_directories(m_cacheDir, error);
    // A cache that cannot be written costs time, not the song.
    WriteFileAtomically(path, *bytes);
    return bytes;
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes)
{
    static std::atomic<unsigned> counter{0};
    const std::string temporary = path + ".tmp-" + std::to_string(getpid()) + "-" +
                                  std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id())) + "-" +
                                  std::to_string(counter++);
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file)
            return false;
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        file.close();
        if (!file) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::string* bytes, size_t maxBytes)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size < 0 || static_cast<unsigned long long>(size) > maxBytes)
        return false;
    file.seekg(0);
    bytes->resize(static_cast<size_t>(size));
    file.read(&(*bytes)[0], size);
    return file.gcount() == size;
}

}  // namespace sonvyr
