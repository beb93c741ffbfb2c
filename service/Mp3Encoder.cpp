/*
 * Turns a song's samples into a complete MP3 held in memory: the ID3 tag, then LAME's frames, the
 * first of which is filled in last. Samples go through in blocks, the flush brings out what LAME
 * still holds, and only then can the info frame be written. The caller's string is set only on
 * success.
 */
#include "service/Mp3Encoder.h"

#include "service/Id3Tag.h"

#include <lame/lame.h>

#include <algorithm>
#include <memory>

namespace sonvyr {

bool EncodeMp3(const std::vector<float>& samples, int sampleRate, const std::string& title,
               const std::string& artist, std::string* mp3)
{
    std::unique_ptr<lame_global_flags, int (*)(lame_global_flags*)> lame(lame_init(), lame_close);
    if (!lame)
        return false;
    lame_set_in_samplerate(lame.get(), sampleRate);
    lame_set_out_samplerate(lame.get(), sampleRate);
    lame_set_num_channels(lame.get(), 1);
    lame_set_mode(lame.get(), MONO);
    // IsEncodedSong counts on these settings: at 22050 Hz, 576 samples at 64 kbit/s take 208.98
    // bytes, hence its frames of 208 or 209. Another rate or mode here would make it reject the
    // songs.
    lame_set_brate(lame.get(), 64);
    lame_set_VBR(lame.get(), vbr_off);
    lame_set_quality(lame.get(), 5);
    lame_set_bWriteVbrTag(lame.get(), 1);
    // The tag is written here, so that the info frame's place is known.
    lame_set_write_id3tag_automatic(lame.get(), 0);
    if (lame_init_params(lame.get()) < 0)
        return false;

    const std::string tag = BuildId3v2Tag(title, artist);
    std::string out = tag;
    const int block = 8192;
    // LAME's stated worst case, 1.25 bytes a sample plus 7200: 17440 bytes for a block of 8192.
    std::vector<unsigned char> buffer(static_cast<size_t>(block * 5 / 4 + 7200));
    for (size_t at = 0; at < samples.size(); at += block) {
        const int count = static_cast<int>(std::min<size_t>(block, samples.size() - at));
        const int written = lame_encode_buffer_ieee_float(lame.get(), samples.data() + at, samples.data() + at, count,
                                                          buffer.data(), static_cast<int>(buffer.size()));
        if (written < 0)
            return false;
        // A block may yield no bytes at all, as LAME holds samples back until it has enough for a
        // frame.
        out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(written));
    }
    const int flushed = lame_encode_flush(lame.get(), buffer.data(), static_cast<int>(buffer.size()));
    if (flushed < 0)
        return false;
    out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(flushed));

    // LAME left an empty frame right after the tag for its info frame.
    const size_t infoSize = lame_get_lametag_frame(lame.get(), buffer.data(), buffer.size());
    // A size beyond the buffer means that LAME wrote nothing into it. The replacement is as long
    // as what it covers, so later frames stay in place.
    if (infoSize > 0 && infoSize <= buffer.size() && tag.size() + infoSize <= out.size())
        out.replace(tag.size(), infoSize, reinterpret_cast<const char*>(buffer.data()), infoSize);

    *mp3 = std::move(out);
    return true;
}

}  // namespace sonvyr
