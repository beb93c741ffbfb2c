#pragma once
// The title and artist of the user's own MP3 files, read with TagLib: the
// ID3v2 tag (2.2, 2.3, 2.4), else ID3v1.
#include <cstddef>
#include <cstdint>
#include <string>

namespace sonvyr {

// The most bytes of tag text kept for each field: a page lists fifty songs,
// and stays far below a MiB whatever the files hold.
constexpr size_t MostTagTextBytes = 1024;

// Text from outside (a tag, a file name, the index of a past scan) as
// every page shows it: tidied (TidyText) and capped to MostTagTextBytes.
std::string TagText(const std::string& bytes);

struct SongTags
{
    std::string title;   // TagText; empty when absent
    std::string artist;
};

// The tags of an MP3 file held in memory.
SongTags ReadSongTags(const std::string& bytes);
// The same with the file's start (holding its ID3v2 tag) and its end (its
// last 128 bytes, an ID3v1 tag) apart, as if they were one file.
SongTags ReadSongTags(const std::string& head, const std::string& tail);

// The tags of the open file `fd` (left open, its offset untouched): its
// ID3v2 tag (up to 4 MiB of it) and its ID3v1 tag.
SongTags ReadSongTagsFromFile(int fd);

}  // namespace sonvyr
