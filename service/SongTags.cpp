#include "service/SongTags.h"

#include "service/CompressedFrames.h"
#include "service/FileAccess.h"
#include "service/Text.h"

#include <taglib/id3v2framefactory.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tstring.h>

#include <sys/stat.h>

#include <algorithm>

namespace sonvyr {

namespace {

constexpr uint64_t MostTagBytesRead = 4 * 1024 * 1024;

std::string Field(const TagLib::String& text)
{
    // Only the start of a long text is tidied: no more characters than the
    // bytes kept, and as many again for the blanks tidying may drop.
    return TagText(text.substr(0, 2 * MostTagTextBytes).to8Bit(true));
}

SongTags ReadFrom(TagLib::IOStream& stream)
{
    SongTags tags;
    // Tags only: the audio is not looked at.
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    if (!file.isValid() || !file.tag())
        return tags;
    tags.title = Field(file.tag()->title());
    tags.artist = Field(file.tag()->artist());
    return tags;
}

}  // namespace

std::string TagText(const std::string& bytes)
{
    return CapText(TidyText(bytes), MostTagTextBytes);
}

SongTags ReadSongTags(const std::string& bytes)
{
    const std::string bounded = InflateFramesWithinBounds(bytes);
    TagLib::ByteVector data(bounded.data(), static_cast<unsigned>(bounded.size()));
    TagLib::ByteVectorStream stream(data);
    return ReadFrom(stream);
}

SongTags ReadSongTags(const std::string& head, const std::string& tail)
{
    return ReadSongTags(head + tail);
}

SongTags ReadSongTagsFromFile(int fd)
{
    // Only the tags are handed to TagLib, which would otherwise look
    // through a whole file for an MPEG frame when it does not start with
    // a tag (seconds for a large one): the ID3v2 tag, up to a few MB
    // (pictures may come before the title), and the last 128 bytes.
    struct stat info;
    if (fstat(fd, &info) != 0)
        return SongTags();
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    std::string head(std::min<uint64_t>(10, size), '\0');
    if (!ReadAt(fd, 0, &head[0], head.size()))
        head.clear();
    if (head.size() == 10 && head.compare(0, 3, "ID3") == 0) {
        uint64_t tagSize = 0;
        for (size_t i = 6; i < 10; ++i)
            tagSize = (tagSize << 7) | (static_cast<unsigned char>(head[i]) & 0x7F);
        tagSize = std::min<uint64_t>({tagSize, MostTagBytesRead, size - 10});
        head.resize(10 + tagSize);
        if (!ReadAt(fd, 10, &head[10], tagSize))
            head.resize(10);
    }
    std::string tail(128, '\0');
    if (size < head.size() + 128 || !ReadAt(fd, size - 128, &tail[0], tail.size()))
        tail.clear();
    return ReadSongTags(head, tail);
}

}  // namespace sonvyr
