// Titles and artists read from the tags of the user's own files.
#include "service/Id3Tag.h"
#include "service/SongTags.h"

#include <gtest/gtest.h>

using namespace sonvyr;

namespace {

std::string SyncSafe(uint32_t n)
{
    return {char((n >> 21) & 0x7F), char((n >> 14) & 0x7F), char((n >> 7) & 0x7F), char(n & 0x7F)};
}

std::string BigEndian(uint32_t n, int bytes)
{
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(char((n >> (8 * i)) & 0xFF));
    return out;
}

// An ID3v2.3 tag (plain 32-bit frame sizes) with the given frames.
std::string Tag23(const std::vector<std::pair<std::string, std::string>>& frames)
{
    std::string body;
    for (const auto& frame : frames)
        body += frame.first + BigEndian(static_cast<uint32_t>(frame.second.size()), 4) + std::string(2, '\0') +
                frame.second;
    body += std::string(64, '\0');  // padding
    return std::string("ID3\x03\x00\x00", 6) + SyncSafe(static_cast<uint32_t>(body.size())) + body;
}

std::string Id3v1(const std::string& title, const std::string& artist)
{
    std::string tag = "TAG";
    tag += title + std::string(30 - title.size(), '\0');
    tag += artist + std::string(30 - artist.size(), '\0');
    return tag + std::string(128 - tag.size(), '\0');
}

}  // namespace

TEST(ServiceId3, ReadsTheTextEncodingsOfVersion23)
{
    struct Case
    {
        std::string frame;
        std::string utf8;
    } cases[] = {
        {std::string("\x00", 1) + "Caf\xe9 noir", "Caf\xc3\xa9 noir"},                      // ISO-8859-1
        {std::string("\x01\xff\xfe" "C\0a\0f\0\xe9\0", 11), "Caf\xc3\xa9"},                 // UTF-16 LE with BOM
        {std::string("\x01\xfe\xff\0C\0a\0f\0\xe9", 11), "Caf\xc3\xa9"},                    // UTF-16 BE with BOM
        {std::string("\x02\0C\0a\0f\0\xe9", 9), "Caf\xc3\xa9"},                             // UTF-16 BE
        {std::string("\x03") + "  \xc3\x89t\xc3\xa9 \0", "\xc3\x89t\xc3\xa9"},              // UTF-8, blanks trimmed
        {std::string("\x03\xff\xfe" "Ab\x01" "c", 7), ""},                               // not UTF-8 after all: TagLib drops it
        {std::string("\x00" "A\x1b" "b\x7f", 5), "A b"},                                  // control characters as blanks
    };
    for (const Case& c : cases) {
        const SongTags tags = ReadSongTags(Tag23({{"TPE1", std::string("\x00", 1) + "Moi"}, {"TIT2", c.frame}}), "");
        EXPECT_EQ(tags.title, c.utf8);
        EXPECT_EQ(tags.artist, "Moi");
    }
}

TEST(ServiceId3, ReadsOwnTagsBackAndOlderVersions)
{
    const SongTags own = ReadSongTags(BuildId3v2Tag("\xc3\x89t\xc3\xa9 2006", "Les Cigales"), "");
    EXPECT_EQ(own.title, "\xc3\x89t\xc3\xa9 2006");
    EXPECT_EQ(own.artist, "Les Cigales");

    // ID3v2.2: three-letter frame names and 24-bit sizes.
    const std::string frame = std::string("TT2") + BigEndian(6, 3) + std::string("\x00", 1) + "Vieux";
    const std::string v22 = std::string("ID3\x02\x00\x00", 6) + SyncSafe(static_cast<uint32_t>(frame.size())) + frame;
    EXPECT_EQ(ReadSongTags(v22, "").title, "Vieux");
}

TEST(ServiceId3, FallsBackToVersion1ThenToNothing)
{
    EXPECT_EQ(ReadSongTags("no tag here", Id3v1("Chanson \xe0 moi", "Quelqu'un")).title, "Chanson \xc3\xa0 moi");
    EXPECT_EQ(ReadSongTags("no tag here", Id3v1("Chanson", "Quelqu'un")).artist, "Quelqu'un");
    // A v2 tag with only an artist still takes the v1 title.
    EXPECT_EQ(ReadSongTags(Tag23({{"TPE1", std::string("\x00", 1) + "A"}}), Id3v1("Titre", "B")).title, "Titre");

    const SongTags none = ReadSongTags("plain audio", std::string(128, 'x'));
    EXPECT_TRUE(none.title.empty());
    EXPECT_TRUE(none.artist.empty());
}

TEST(ServiceId3, BrokenTagsGiveNothingAndAreReadWithinBounds)
{
    std::string tag = Tag23({{"TIT2", std::string("\x00", 1) + "Titre"}});
    // Frame sizes past the end, a truncated header, an empty frame.
    std::string huge = tag;
    huge[14] = '\x7f';
    const std::string broken[] = {huge, tag.substr(0, 12), tag.substr(0, 9), "ID3",
                                  Tag23({{"TIT2", ""}}), Tag23({{"TIT2", std::string("\x07", 1) + "x"}})};
    // Nothing is made up from them (and nothing is read outside them: the
    // sanitizer build watches).
    for (const std::string& bytes : broken) {
        const SongTags tags = ReadSongTags(bytes, "");
        EXPECT_TRUE(tags.title.empty()) << tags.title;
        EXPECT_TRUE(tags.artist.empty()) << tags.artist;
    }
}
