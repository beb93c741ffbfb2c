#include "service/Id3.h"

#include "service/Keywords.h"

#include <algorithm>
#include <cstdint>
#include <fstream>

namespace sonvyr {

namespace {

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

void AppendUtf8(std::string* out, uint32_t c)
{
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string Utf16ToUtf8(const std::string& bytes, bool bigEndian)
{
    std::string utf8;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const unsigned char a = static_cast<unsigned char>(bytes[i]);
        const unsigned char b = static_cast<unsigned char>(bytes[i + 1]);
        uint32_t unit = bigEndian ? (a << 8) | b : (b << 8) | a;
        if (unit == 0)
            break;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
            const unsigned char c = static_cast<unsigned char>(bytes[i + 2]);
            const unsigned char d = static_cast<unsigned char>(bytes[i + 3]);
            const uint32_t low = bigEndian ? (c << 8) | d : (d << 8) | c;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF)
            unit = 0xFFFD;
        AppendUtf8(&utf8, unit);
    }
    return utf8;
}

// Removes control characters and the blanks around the text.
std::string Tidy(const std::string& text)
{
    std::string tidy;
    for (char c : text) {
        if (c == '\0')
            break;
        tidy.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
    }
    return TrimBlanks(tidy);
}

std::string DecodeTextFrame(const std::string& body)
{
    if (body.empty())
        return std::string();
    const std::string text = body.substr(1);
    switch (body[0]) {
    case 0:
        return Tidy(Latin1ToUtf8(text.substr(0, text.find('\0'))));
    case 1:
        if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE)
            return Tidy(Utf16ToUtf8(text.substr(2), false));
        if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFE && static_cast<unsigned char>(text[1]) == 0xFF)
            return Tidy(Utf16ToUtf8(text.substr(2), true));
        return Tidy(Utf16ToUtf8(text, false));
    case 2:
        return Tidy(Utf16ToUtf8(text, true));
    case 3:
        return Tidy(text);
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
        if (static_cast<unsigned char>(data[i]) == 0xFF && i + 1 < data.size() && data[i + 1] == 0)
            ++i;
    }
    return out;
}

bool ReadId3v2(const std::string& head, SongTags* tags)
{
    if (head.size() < 10 || head.compare(0, 3, "ID3") != 0)
        return false;
    const int version = static_cast<unsigned char>(head[3]);
    const unsigned flags = static_cast<unsigned char>(head[5]);
    if (version < 2 || version > 4)
        return false;
    const size_t tagSize = ReadSyncSafe(head, 6);
    std::string frames = head.substr(10, tagSize);
    if ((flags & 0x80) && version < 4)
        frames = Resynchronise(frames);

    size_t at = 0;
    if ((flags & 0x40) && version >= 3 && frames.size() >= 4) {  // extended header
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
        if (size > frames.size() - bodyStart)
            break;
        std::string body = frames.substr(bodyStart, size);
        if (version == 4) {
            const unsigned formatFlags = static_cast<unsigned char>(frames[at + 9]);
            if (formatFlags & 0x0C)
                body.clear();  // compressed or encrypted: not worth reading
            else if (formatFlags & 0x02)
                body = Resynchronise(body);
            if (formatFlags & 0x01)
                body = body.size() >= 4 ? body.substr(4) : std::string();  // data length indicator
        }
        if (id == titleId && tags->title.empty())
            tags->title = DecodeTextFrame(body);
        else if (id == artistId && tags->artist.empty())
            tags->artist = DecodeTextFrame(body);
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
        AppendSyncSafe(&frames, static_cast<uint32_t>(field.second->size() + 1));
        frames.append(2, '\0');  // flags
        frames.push_back(3);     // UTF-8
        frames += *field.second;
    }
    std::string tag = "ID3";
    tag.push_back(4);
    tag.push_back(0);
    tag.push_back(0);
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
        tags.title = Tidy(Latin1ToUtf8(tail.substr(3, 30).c_str()));
        if (tags.artist.empty())
            tags.artist = Tidy(Latin1ToUtf8(tail.substr(33, 30).c_str()));
    }
    return tags;
}

SongTags ReadSongTagsFromFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return SongTags();
    // Only the tag itself is read (a folder may hold thousands of files),
    // up to a few MB: pictures may come before the title.
    std::string head(10, '\0');
    file.read(&head[0], 10);
    head.resize(static_cast<size_t>(file.gcount()));
    if (head.size() == 10 && head.compare(0, 3, "ID3") == 0) {
        const size_t tagSize = std::min<size_t>(ReadSyncSafe(head, 6), 4 * 1024 * 1024);
        head.resize(10 + tagSize);
        file.read(&head[10], static_cast<std::streamsize>(tagSize));
        head.resize(10 + static_cast<size_t>(file.gcount()));
    }
    std::string tail;
    file.clear();
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size >= 128) {
        tail.resize(128);
        file.seekg(size - 128);
        file.read(&tail[0], 128);
        if (file.gcount() != 128)
            tail.clear();
    }
    return ReadSongTags(head, tail);
}

}  // namespace sonvyr
