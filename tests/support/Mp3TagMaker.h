#pragma once
// Hand-made MP3 tags, for the tests of tagged songs in the sound engine.
// Sizes may be given explicitly, to make tags that lie about them.
#include <cstdint>
#include <string>

namespace mp3tag {

constexpr long kTrueSize = -1;

// An ID3v2.3 frame, or an ID3v2.4 one (size in seven bits a byte).
std::string Frame(const std::string& id, const std::string& body, long declaredSize = kTrueSize, int major = 3);
// An ID3v2 tag of the given major version around `contents`; with the footer
// flag (0x10) a version 2.4 tag gets its footer.
std::string Id3v2(int major, unsigned flags, const std::string& contents, long declaredSize = kTrueSize);
// "TAG", title, artist, album, year, comment, genre: 128 bytes.
std::string Id3v1(const std::string& title);
// An APE tag with one item; version 1000 or 2000, with or without a header.
std::string Ape(std::uint32_t version, bool withHeader, const std::string& key, const std::string& value,
                long declaredSize = kTrueSize);
// Lyrics3 v2: "LYRICSBEGIN", fields, six digits of size, "LYRICS200".
std::string Lyrics3v2(const std::string& lyrics, long declaredSize = kTrueSize);
// Lyrics3 v1: "LYRICSBEGIN", lyrics, "LYRICSEND".
std::string Lyrics3v1(const std::string& lyrics);

}  // namespace mp3tag
