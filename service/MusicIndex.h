#pragma once
// What the scan of a music folder learnt, kept between runs: each file's
// tags beside its size and modification time, so that a later start opens
// only the files that changed (a folder of 100 000 songs is read again in
// well under a second instead of many).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sonvyr {

struct IndexedFile
{
    std::string relative;  // the file's path inside the folder, as listed
    std::string real;      // its real place when a link inside the folder leads to it, else empty
    uint64_t size = 0;
    int64_t modified = 0;  // nanoseconds since the epoch
    std::string title;     // the tags as read (TagText); empty when absent
    std::string artist;
};

// The first line of an index file: the format and its version. Then each
// record's fields, each ended by a zero byte (paths may hold any other
// byte, tag text holds no control character).
constexpr char MusicIndexHeader[] = "sonvyr-music-index 2\n";

// The most bytes of one field of an index: far more than any path or (capped)
// tag takes. An index holding a longer one is damaged.
constexpr size_t MostIndexFieldBytes = 64 * 1024;

// In the order of their paths' components (PathBefore), as the folder is
// listed: a scan meets the index's records in its own order.
using MusicIndex = std::vector<IndexedFile>;

// Paths in the order of their components ("a/x" before "a b/x").
bool PathBefore(const std::string& a, const std::string& b);

// The index file of the music folder `musicDir` (its real path) in the
// folder `folder`: "music-index-HASH.idx".
std::string MusicIndexPath(const std::string& folder, const std::string& musicDir);
// True for the names MusicIndexPath makes (and their temporary files).
bool IsMusicIndexName(const std::string& name);

// Reads the index in `path` a record at a time, never more than a block
// and a field of it at once, and hands each record to `each` in the
// file's order: its title and artist made TagText again (the index is a
// file like any other). False when there is no index, or once it shows
// damage (a field past MostIndexFieldBytes, a size or time that is no
// number, a record cut short): the records handed over so far are then to
// be dropped.
bool ReadMusicIndex(const std::string& path, const std::function<void(IndexedFile&&)>& each);
// The index in `path`, in PathBefore's order; empty when there is none or
// it is damaged.
MusicIndex ReadMusicIndex(const std::string& path);
// Writes the index whole (a temporary file renamed into place); false when
// it cannot.
bool WriteMusicIndex(const std::string& path, const MusicIndex& index);

}  // namespace sonvyr
