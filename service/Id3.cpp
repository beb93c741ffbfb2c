/*
 * Builds ID3v2.4 tags and reads title and artist back out of MP3 files. Reading a file fetches two
 * blocks, the ID3v2 tag at the front and the last 128 bytes, and hands them to a parser that works
 * on memory alone. That parser walks the ID3v2 frames first and turns to the ID3v1 block only when
 * they gave no title, keeping an artist already found. Failures are not reported: what cannot be
 * read leaves its field empty.
 */
#include "service/Id3.h"

#include "service/FileAccess.h"
#include "service/Text.h"

#include <algorithm>
#include <cstdint>

namespace sonvyr {

namespace {

// Spreads 28 bits over four bytes of seven, so that no size byte can be 0xFF and pass for the
// start of an MPEG frame. 257 becomes 00 00 02 01; higher bits are lost.
void AppendSyncSafe(std::string* out, uint32_t value)
{
    out->push_back(static_cast<char>((value >> 21) & 0x7F));
    out->push_back(static_cast<char>((value >> 14) & 0x7F));
    out->push_back(static_cast<char>((value >> 7) & 0x7F));
    out->push_back(static_cast<char>(value & 0x7F));
}

uint32_t ReadSyncSafe(const std::string& data, size_t at)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = (value << 7) | (static_cast<unsigned char>(data[at + i]) & 0x7F);
    return value;
}

uint32_t ReadBigEndian(const std::string& data, size_t at, size_t bytes)
{
    uint32_t value = 0;
    for (size_t i = 0; i < bytes; ++i)
        value = (value << 8) | static_cast<unsigned char>(data[at + i]);
    return value;
}

std::string Utf16ToUtf8(const std::string& bytes, bool bigEndian)
{
    std::string utf8;
    // An odd byte at the end is ignored.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const unsigned char a = static_cast<unsigned char>(bytes[i]);
        const unsigned char b = static_cast<unsigned char>(bytes[i + 1]);
        uint32_t unit = bigEndian ? (a << 8) | b : (b << 8) | a;
        if (unit == 0)
            break;
        // A surrogate pair is joined here: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600, and the extra step skips its low half.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
            const unsigned char c = static_cast<unsigned char>(bytes[i + 2]);
            const unsigned char d = static_cast<unsigned char>(bytes[i + 3]);
            const uint32_t low = bigEndian ? (c << 8) | d : (d << 8) | c;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        // Half a pair on its own has no UTF-8 form, so the replacement character stands in for it.
        if (unit >= 0xD800 && unit <= 0xDFFF)
            unit = 0xFFFD;
        AppendUtf8(unit, &utf8);
    }
    return utf8;
}

// The first byte of the body names the encoding and the rest is the text; an unknown encoding
// gives an empty string, like a missing frame.
std::string DecodeTextFrame(const std::string& body)
{
    if (body.empty())
        return std::string();
    const std::string text = body.substr(1);
    // A text ends at its first NUL (version 2.4 puts further values after it).
    switch (body[0]) {
    case 0:
        return TidyText(Latin1ToUtf8(text.substr(0, text.find('\0'))));
    case 1:
        if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE)
            return TidyText(Utf16ToUtf8(text.substr(2), false));
        if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFE && static_cast<unsigned char>(text[1]) == 0xFF)
            return TidyText(Utf16ToUtf8(text.substr(2), true));
        // Without a byte order mark the text is taken as little-endian.
        return TidyText(Utf16ToUtf8(text, false));
    case 2:
        return TidyText(Utf16ToUtf8(text, true));
    case 3:
        // Said to be UTF-8; TidyText reads it as Latin-1 when it is not.
        return TidyText(text.substr(0, text.find('\0')));
    default:
        return std::string();
    }
}

// Undoes the ID3 unsynchronisation scheme (0xFF 0x00 → 0xFF).
std::string Resynchronise(const std::string& data)
{
    std::string out;
    out.reserve(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
        out.push_back(data[i]);
        // Only one zero goes after each 0xFF: FF 00 00 becomes FF 00.
        if (static_cast<unsigned char>(data[i]) == 0xFF && i + 1 < data.size() && data[i + 1] == 0)
            ++i;
    }
    return out;
}

// True when either field has text, so a caller that needs the title must still check it.
bool ReadId3v2(const std::string& head, SongTags* tags)
{
    if (head.size() < 10 || head.compare(0, 3, "ID3") != 0)
        return false;
    const int version = static_cast<unsigned char>(head[3]);
    const unsigned flags = static_cast<unsigned char>(head[5]);
    if (version < 2 || version > 4)
        return false;
    const size_t tagSize = ReadSyncSafe(head, 6);
    // substr stops at the end of `head`, so a tag longer than what was read is still searched as
    // far as it goes.
    std::string frames = head.substr(10, tagSize);
    // In version 2.4 each frame carries its own flag for this, handled in the loop below.
    if ((flags & 0x80) && version < 4)
        frames = Resynchronise(frames);

    size_t at = 0;
    if ((flags & 0x40) && version >= 3 && frames.size() >= 4) {  // extended header
        // Version 2.4 counts the size field in the extended header's size, 2.3 does not: a stored
        // 6 there means 10 bytes to skip.
        const size_t extended = version == 4 ? ReadSyncSafe(frames, 0) : ReadBigEndian(frames, 0, 4) + 4;
        at = extended;
    }
    const size_t idLength = version == 2 ? 3 : 4;
    const size_t headerLength = version == 2 ? 6 : 10;
    const std::string titleId = version == 2 ? "TT2" : "TIT2";
    const std::string artistId = version == 2 ? "TP1" : "TPE1";
    while (at + headerLength <= frames.size()) {
        const std::string id = frames.substr(at, idLength);
        if (id[0] == '\0')
            break;  // padding
        size_t size;
        if (version == 2)
            size = ReadBigEndian(frames, at + 3, 3);
        else if (version == 4)
            size = ReadSyncSafe(frames, at + 4);
        else
            size = ReadBigEndian(frames, at + 4, 4);
        const size_t bodyStart = at + headerLength;
        // The loop condition keeps bodyStart within `frames`, so the subtraction cannot wrap. A
        // frame running past the end stops the walk, but fields already found stay.
        if (size > frames.size() - bodyStart)
            break;
        std::string body = frames.substr(bodyStart, size);
        if (version == 4) {
            const unsigned formatFlags = static_cast<unsigned char>(frames[at + 9]);
            if (formatFlags & 0x0C)
                body.clear();  // compressed or encrypted: not worth reading
            else if (formatFlags & 0x02)
                body = Resynchronise(body);
            // These four bytes come before the text and must go after resynchronising, or the
            // encoding byte would be looked for in the wrong place.
            if (formatFlags & 0x01)
                body = body.size() >= 4 ? body.substr(4) : std::string();  // data length indicator
        }
        // The first frame that decodes to some text wins; an empty one leaves the field open for a
        // later frame.
        if (id == titleId && tags->title.empty())
            tags->title = DecodeTextFrame(body);
        else if (id == artistId && tags->artist.empty())
            tags->artist = DecodeTextFrame(body);
        // Steps by the stored size, since `body` may have been shortened or cleared above.
        at = bodyStart + size;
    }
    return !tags->title.empty() || !tags->artist.empty();
}

}  // namespace

std::string BuildId3v2Tag(const std::string& title, const std::string& artist)
{
    std::string frames;
    const std::pair<const char*, const std::string*> fields[] = {{"TIT2", &title}, {"TPE1", &artist}};
    for (const auto& field : fields) {
        frames += field.first;
        // The size counts the encoding byte too: the title "Hi" is stored as 3.
        AppendSyncSafe(&frames, static_cast<uint32_t>(field.second->size() + 1));
        frames.append(2, '\0');  // flags
        frames.push_back(3);     // UTF-8
        frames += *field.second;
    }
    std::string tag = "ID3";
    tag.push_back(4);
    tag.push_back(0);
    tag.push_back(0);
    // The tag's size leaves out its own ten-byte header: "Hi" and "Bo" make two frames of 13
    // bytes, so 26 is written.
    AppendSyncSafe(&tag, static_cast<uint32_t>(frames.size()));
    return tag + frames;
}

SongTags ReadSongTags(const std::string& head, const std::string& tail)
{
    SongTags tags;
    if (ReadId3v2(head, &tags) && !tags.title.empty())
        return tags;
    // Here the ID3v2 tag gave no title, at most an artist.
    if (tail.size() == 128 && tail.compare(0, 3, "TAG") == 0) {
        // The title fills bytes 3 to 32 and the artist 33 to 62; c_str() cuts each at its first
        // NUL, if it has one.
        tags.title = TidyText(Latin1ToUtf8(tail.substr(3, 30).c_str()));
        if (tags.artist.empty())
            tags.artist = TidyText(Latin1ToUtf8(tail.substr(33, 30).c_str()));
    }
    return tags;
}

SongTags ReadSongTagsFromFile(int fd, uint64_t size)
{
    // Only the tag itself is read (a folder may hold thousands of files),
    // up to a few MB: pictures may come before the title.
    std::string head(10, '\0');
    if (!ReadAt(fd, 0, &head[0], head.size()))
        head.clear();
    if (head.size() == 10 && head.compare(0, 3, "ID3") == 0) {
        const uint64_t tagSize = std::min<uint64_t>({ReadSyncSafe(head, 6), 4 * 1024 * 1024, size - 10});
        head.resize(10 + tagSize);
        // On failure the bare header remains, in which ReadId3v2 finds no frames, so the ID3v1
        // block is tried.
        if (!ReadAt(fd, 10, &head[10], tagSize))
            head.resize(10);
    }
    std::string tail(128, '\0');
    // The size is tested first because size - 128 would wrap on a shorter file.
    if (size < 128 || !ReadAt(fd, size - 128, &tail[0], tail.size()))
        tail.clear();
    return ReadSongTags(head, tail);
}

}  // namespace sonvyr
