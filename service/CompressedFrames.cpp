#include "service/CompressedFrames.h"

#include <taglib/id3v2frame.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2extendedheader.h>
#include <taglib/id3v2synchdata.h>
#include <taglib/tbytevector.h>

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

namespace sonvyr {

namespace {

using TagLib::ByteVector;
namespace Id3 = TagLib::ID3v2;

constexpr unsigned FrameHeaderBytes = 10;  // ID3v2.3 and 2.4

// TagLib's own reading of a frame header (its sizes, its flags), which it
// keeps for the frame classes: named here, never made a frame.
class FrameAccess : public Id3::Frame
{
public:
    using Header = Id3::Frame::Header;
};
using FrameHeader = FrameAccess::Header;

struct FoundFrame
{
    unsigned at;    // where its header starts in the tag's data
    unsigned size;  // its data, header left out
    bool inflated;  // TagLib would inflate it
};

struct Frames
{
    unsigned start = 0;  // after the extended header
    unsigned end = 0;    // where TagLib stops reading frames
    std::vector<FoundFrame> list;
};

// The frames of the tag data `data` (after the tag's header, whole-tag
// unsynchronisation undone) as TagLib's ID3v2::Tag::parse walks them, with
// TagLib's own reading of each frame header (sizes included).
Frames WalkFrames(const ByteVector& data, const Id3::Header& header)
{
    Frames frames;
    const unsigned version = header.majorVersion();
    if (header.extendedHeader()) {
        Id3::ExtendedHeader extended;
        extended.setData(data);
        if (extended.size() <= data.size())
            frames.start = extended.size();
    }
    unsigned length = data.size();
    if (header.footerPresent() && length >= Id3::Header::size())
        length -= Id3::Header::size();
    // As TagLib counts (in unsigned numbers that wrap round): with less
    // than a frame header's worth, frames are read to the data's end.
    const unsigned limit = length >= FrameHeaderBytes ? length - FrameHeaderBytes : UINT_MAX;
    unsigned at = frames.start;
    while (at < limit && at < data.size() && data.at(at) != 0) {
        const ByteVector rest = data.mid(at);
        const FrameHeader frame(rest, version);
        const ByteVector id = frame.frameID();
        // TagLib takes a version 2.3 ID ending in a zero byte for a 2.2 one.
        const ByteVector checked = version == 3 && id.size() == 4 && id.at(3) == 0 ? id.mid(0, 3) : id;
        const bool named = id.size() == 4 && std::all_of(checked.begin(), checked.end(), [](char c) {
                               return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
                           });
        if (!named || frame.frameSize() <= (frame.dataLengthIndicator() ? 4u : 0u) || frame.frameSize() > rest.size())
            break;
        frames.list.push_back({at, frame.frameSize(), frame.compression() && !frame.encryption()});
        at += frame.frameSize() + FrameHeaderBytes;
    }
    frames.end = std::min<unsigned>(at, data.size());
    return frames;
}

bool AnyInflated(const Frames& frames)
{
    return std::any_of(frames.list.begin(), frames.list.end(), [](const FoundFrame& f) { return f.inflated; });
}

// The zlib stream `input` inflated, when it ends within `most` bytes.
bool Inflate(const ByteVector& input, size_t most, std::string* out)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    out->assign(most + 1, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = input.size();
    stream.next_out = reinterpret_cast<Bytef*>(&(*out)[0]);
    stream.avail_out = static_cast<uInt>(out->size());
    const int result = inflate(&stream, Z_FINISH);
    const size_t made = out->size() - stream.avail_out;
    inflateEnd(&stream);
    if (result != Z_STREAM_END || made > most)
        return false;
    out->resize(made);
    return true;
}

void AppendSize(std::string* out, uint32_t value, bool syncSafe)
{
    const int shift = syncSafe ? 7 : 8;
    const uint32_t mask = syncSafe ? 0x7F : 0xFF;
    for (int i = 3; i >= 0; --i)
        out->push_back(static_cast<char>((value >> (shift * i)) & mask));
}

// Unsynchronisation as TagLib undoes it: a zero byte after every 0xFF.
std::string Unsynchronise(const std::string& bytes)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 64);
    for (char c : bytes) {
        out.push_back(c);
        if (static_cast<unsigned char>(c) == 0xFF)
            out.push_back('\0');
    }
    return out;
}

// The tag data with each inflated frame of `frames` rebuilt plain, or left out.
std::string Rebuild(const ByteVector& data, const Id3::Header& header, const Frames& frames)
{
    const unsigned version = header.majorVersion();
    std::string out(data.data(), frames.start);
    size_t budget = MostInflatedTagBytes;
    for (const FoundFrame& frame : frames.list) {
        if (!frame.inflated) {
            // TagLib takes a frame whose size runs past the data by less
            // than a header's length, and reads it to the data's end.
            out.append(data.data() + frame.at, std::min<size_t>(FrameHeaderBytes + frame.size, data.size() - frame.at));
            continue;
        }
        ByteVector body = data.mid(frame.at + FrameHeaderBytes, frame.size);
        const FrameHeader frameHeader(data.mid(frame.at), version);
        const bool unsynchronised = version >= 4 && (header.unsynchronisation() || frameHeader.unsynchronisation());
        if (unsynchronised)
            body = Id3::SynchData::decode(body);
        // TagLib inflates what follows the four bytes of the inflated size.
        std::string plain;
        if (body.size() <= 4 || !Inflate(body.mid(4), std::min(MostInflatedFrameBytes, budget), &plain))
            continue;
        budget -= plain.size();
        // With the whole tag said unsynchronised, TagLib undoes it on every
        // 2.4 frame: the plain one is written so.
        const bool wholeTag = version >= 4 && header.unsynchronisation();
        if (wholeTag)
            plain = Unsynchronise(plain);
        out.append(data.data() + frame.at, 4);  // its ID
        AppendSize(&out, static_cast<uint32_t>(plain.size()), version >= 4);
        out.push_back(data.at(frame.at + 8));   // status flags, kept
        out.push_back(wholeTag ? 0x02 : 0x00);  // format flags: neither compressed nor marked
        out += plain;
    }
    out.append(data.data() + frames.end, data.size() - frames.end);
    return out;
}

// The tag at the start of `bytes` (which hold at least its header): its
// header, where it ends, and its data as TagLib reads it.
struct Tag
{
    explicit Tag(const std::string& bytes)
        : header(ByteVector(bytes.data(), 10)),
          end(10 + std::min<size_t>(header.tagSize(), bytes.size() - 10)),
          data(bytes.data() + 10, static_cast<unsigned>(end - 10))
    {
        if (header.unsynchronisation() && header.majorVersion() <= 3)
            data = Id3::SynchData::decode(data);
    }

    const Id3::Header header;
    const size_t end;
    ByteVector data;
};

}  // namespace

std::string InflateFramesWithinBounds(const std::string& bytes)
{
    if (bytes.size() < 10 || bytes.compare(0, 3, "ID3") != 0)
        return bytes;
    const Tag tag(bytes);
    const unsigned version = tag.header.majorVersion();
    if (version < 3 || version > 4)
        return bytes;  // 2.2 frames have no compression
    const Frames frames = WalkFrames(tag.data, tag.header);
    if (!AnyInflated(frames))
        return bytes;

    const std::string data = Rebuild(tag.data, tag.header, frames);
    std::string out = bytes.substr(0, 10);
    // Whole-tag unsynchronisation (2.3) was undone above.
    if (version <= 3)
        out[5] = static_cast<char>(static_cast<unsigned char>(out[5]) & 0x7F);
    out.resize(6);
    AppendSize(&out, static_cast<uint32_t>(data.size()), true);
    out += data;
    out.append(bytes, tag.end, std::string::npos);
    // Read again as TagLib would read it: should it still find a frame to
    // inflate, the tag is left out (an empty one in its place, so that
    // whatever follows is never read as the tag).
    const Tag again(out);
    if (data.size() >= (1u << 28) || AnyInflated(WalkFrames(again.data, again.header)))
        return std::string("ID3\x04\x00\x00\x00\x00\x00\x00", 10) + bytes.substr(tag.end);
    return out;
}

}  // namespace sonvyr
