#pragma once
// The title and artist tags of MP3 files: written into the songs the
// service makes, read from the user's own files.
#include <cstdint>
#include <string>

namespace sonvyr {

// An ID3v2.4 tag holding TIT2 and TPE1 as UTF-8 text.
std::string BuildId3v2Tag(const std::string& title, const std::string& artist);

struct SongTags
{
    std::string title;   // UTF-8, empty when absent
    std::string artist;  // UTF-8, empty when absent
};

// Reads TIT2/TPE1 from an ID3v2.2/2.3/2.4 tag at the start of `head`, else
// the ID3v1 tag in `tail` (the file's last 128 bytes). Text in ISO-8859-1,
// UTF-16 (with BOM or big-endian) or UTF-8 comes back as UTF-8, tidied
// (TidyText): text said to be UTF-8 that is not is read as ISO-8859-1.
SongTags ReadSongTags(const std::string& head, const std::string& tail);

// Reads the tags of an open file of `size` bytes: its ID3v2 tag (up to
// 4 MB) and last 128 bytes.
SongTags ReadSongTagsFromFile(int fd, uint64_t size);

}  // namespace sonvyr
