/*
 * Builds ID3v1, ID3v2, APE and Lyrics3 tags byte by byte as strings. The Put helpers append
 * integers in the byte order each format uses, and SizeOr lets a caller declare a size that
 * differs from the real one. Only the size field changes then; the content is still written whole.
 */
#include "support/Mp3TagMaker.h"

#include <cstdio>

namespace mp3tag {

namespace {

std::uint32_t SizeOr(long declared, std::size_t real)
{
    return static_cast<std::uint32_t>(declared == kTrueSize ? static_cast<long>(real) : declared);
}

void PutBe(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void PutLe(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Seven bits a byte with the top bit clear, so a size can't look like an MPEG sync: 257 becomes 00
// 00 02 01.
void PutSynchsafe(std::string& out, std::uint32_t value)
{
    for (int i = 3; i >= 0; --i)
        out += static_cast<char>((value >> (7 * i)) & 0x7F);
}

// Cuts longer text and fills shorter text with zeros, so the result is exactly `size` bytes.
std::string Padded(const std::string& text, std::size_t size)
{
    return (text + std::string(size, '\0')).substr(0, size);
}

// Always 32 bytes: 8 of name, four 4-byte numbers and 8 zeros.
std::string ApeHeaderOrFooter(std::uint32_t version, std::uint32_t size, bool header, bool withHeader)
{
    std::string block = "APETAGEX";
    PutLe(block, version);
    PutLe(block, size);
    PutLe(block, 1);  // one item
    PutLe(block, (withHeader ? 0x80000000u : 0) | (header ? 0x20000000u : 0));
    return block + std::string(8, '\0');
}

}  // namespace

// Version 2 has a 3-byte size and no flags; later versions have 4 bytes, synchsafe only in version
// 4, then two zero flag bytes.
std::string Frame(const std::string& id, const std::string& body, long declaredSize, int major)
{
    std::string frame = id;
    const std::uint32_t size = SizeOr(declaredSize, body.size());
    if (major == 2) {
        PutBe(frame, size, 3);
        return frame + body;
    }
    if (major == 4)
        PutSynchsafe(frame, size);
    else
        PutBe(frame, size, 4);
    return frame + std::string(2, '\0') + body;
}

std::string Id3v2(int major, unsigned flags, const std::string& contents, long declaredSize)
{
    std::string header = "ID3";
    header += static_cast<char>(major);
    header += '\0';
    header += static_cast<char>(flags);
    PutSynchsafe(header, SizeOr(declaredSize, contents.size()));
    std::string tag = header + contents;
    // Flag 0x10 announces a footer: the header again with its first three letters changed. The
    // declared size counts neither of them.
    if (major == 4 && (flags & 0x10))
        tag += "3DI" + header.substr(3);
    return tag;
}

// Comes to 128 bytes: 3 + 30 + 30 + 30 + 4 + 30 + 1.
std::string Id3v1(const std::string& title)
{
    return "TAG" + Padded(title, 30) + Padded("Artiste", 30) + Padded("Album", 30) + "2006" + Padded("", 30) +
           std::string(1, '\x0c');
}

std::string Ape(std::uint32_t version, bool withHeader, const std::string& key, const std::string& value,
                long declaredSize)
{
    std::string item;
    PutLe(item, static_cast<std::uint32_t>(value.size()));
    PutLe(item, 0);
    item += key + '\0' + value;
    // The size covers the item and the footer but not the header: key "Title" with value "Song"
    // makes an 18-byte item, so 50.
    const std::uint32_t size = SizeOr(declaredSize, item.size() + 32);
    const std::string footer = ApeHeaderOrFooter(version, size, false, withHeader);
    return (withHeader ? ApeHeaderOrFooter(version, size, true, true) : "") + item + footer;
}

std::string Lyrics3v2(const std::string& lyrics, long declaredSize)
{
    char length[16];
    std::string fields = "LYRICSBEGININD00002" + std::string("10");
    std::snprintf(length, sizeof length, "%05zu", lyrics.size());
    fields += std::string("LYR") + length + lyrics;
    // Counts from LYRICSBEGIN up to this number, leaving out the number and the end mark. Five
    // bytes of lyrics give 21 + 8 + 5, written 000034.
    std::snprintf(length, sizeof length, "%06lu", static_cast<unsigned long>(SizeOr(declaredSize, fields.size())));
    return fields + length + "LYRICS200";
}

std::string Lyrics3v1(const std::string& lyrics)
{
    return "LYRICSBEGIN" + lyrics + "LYRICSEND";
}

}  // namespace mp3tag
