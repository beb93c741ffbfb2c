#include "service/SongTags.h"

#include "service/Text.h"

#include <taglib/id3v2framefactory.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/tfilestream.h>
#include <taglib/tstring.h>

#include <fcntl.h>
#include <unistd.h>

namespace sonvyr {

namespace {

std::string Field(const TagLib::String& text)
{
    // Only the start of a long text is tidied: no more characters than the
    // bytes kept, and as many again for the blanks tidying may drop.
    return CapText(TidyText(text.substr(0, 2 * MostTagTextBytes).to8Bit(true)), MostTagTextBytes);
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

SongTags ReadSongTags(const std::string& bytes)
{
    TagLib::ByteVector data(bytes.data(), static_cast<unsigned>(bytes.size()));
    TagLib::ByteVectorStream stream(data);
    return ReadFrom(stream);
}

SongTags ReadSongTags(const std::string& head, const std::string& tail)
{
    return ReadSongTags(head + tail);
}

SongTags ReadSongTagsFromFile(int fd)
{
    // TagLib closes the descriptor it is given: a copy, read from its own
    // offset through the same open file.
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return SongTags();
    TagLib::FileStream stream(copy, true);
    if (!stream.isOpen()) {
        close(copy);
        return SongTags();
    }
    stream.seek(0);
    return ReadFrom(stream);
}

}  // namespace sonvyr
