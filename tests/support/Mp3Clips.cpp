/*
 * Synthesises PCM and encodes it with LAME into MP3 bytes held in a string. Both makers configure
 * an encoder through SetCommon, add their own settings, call lame_init_params, and only then
 * encode. One encodes the whole tone and patches its info frame afterwards; the other encodes a
 * second of silence and repeats a single frame of it.
 */
#include "Mp3Clips.h"

#include <lame/lame.h>

#include <cmath>
#include <vector>

namespace {

// Closes the encoder on every return path, early failures included.
struct Encoder
{
    lame_global_flags* flags = lame_init();
    ~Encoder() { lame_close(flags); }
};

// `right` is ignored for mono.
std::string Encode(lame_global_flags* flags, const std::vector<short>& left, const std::vector<short>& right)
{
    // Room for LAME's worst case, 1.25 bytes a sample plus 7200: 8000 samples get 17200 bytes.
    std::vector<unsigned char> out(left.size() * 5 / 4 + 7200);
    std::string mp3;
    int n = lame_encode_buffer(flags, left.data(), right.data(), static_cast<int>(left.size()), out.data(),
                               static_cast<int>(out.size()));
    if (n > 0)
        mp3.append(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n));
    // The encoder holds back samples until flushed; without this the clip would lose its end.
    n = lame_encode_flush(flags, out.data(), static_cast<int>(out.size()));
    if (n > 0)
        mp3.append(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n));
    return mp3;
}

std::vector<short> Tone(size_t samples, int sampleRate, double pitch)
{
    std::vector<short> pcm(samples);
    const double pi = std::acos(-1.0);
    // The peak of 8000 stays well inside a short, so nothing clips.
    for (size_t i = 0; i < samples; ++i)
        pcm[i] = static_cast<short>(8000.0 * std::sin(2.0 * pi * pitch * static_cast<double>(i) / sampleRate));
    return pcm;
}

void SetCommon(lame_global_flags* flags, int sampleRate, int kbps, int channels = 1)
{
    lame_set_num_channels(flags, channels);
    lame_set_mode(flags, channels == 1 ? MONO : JOINT_STEREO);
    lame_set_in_samplerate(flags, sampleRate);
    lame_set_out_samplerate(flags, sampleRate);
    lame_set_VBR(flags, vbr_off);
    lame_set_brate(flags, kbps);
    lame_set_quality(flags, 7);
    lame_set_write_id3tag_automatic(flags, 0);
}

}  // namespace

std::string MakeToneMp3(unsigned milliseconds, int sampleRate, int kbps, int channels)
{
    if (channels != 1 && channels != 2)
        return {};
    Encoder encoder;
    SetCommon(encoder.flags, sampleRate, kbps, channels);
    lame_set_bWriteVbrTag(encoder.flags, 1);
    if (lame_init_params(encoder.flags) < 0)
        return {};

    // Widened to size_t before multiplying, so long clips don't overflow: 500 ms at 44100 Hz gives
    // 22050 samples.
    const size_t samples = static_cast<size_t>(sampleRate) * milliseconds / 1000;
    std::string mp3 = Encode(encoder.flags, Tone(samples, sampleRate, 440.0), Tone(samples, sampleRate, 660.0));

    // LAME left room for its info frame at the start; fill it in now that the
    // sample count and padding are known.
    unsigned char tag[2880];
    const size_t tagSize = lame_get_lametag_frame(encoder.flags, tag, sizeof tag);
    if (tagSize == 0 || tagSize > sizeof tag || tagSize > mp3.size())
        return {};
    // Overwrites the same number of bytes, so the audio frames after it keep their places.
    mp3.replace(0, tagSize, reinterpret_cast<char*>(tag), tagSize);
    return mp3;
}

std::string MakeRepeatedFrameMp3(unsigned frames)
{
    Encoder encoder;
    SetCommon(encoder.flags, 8000, 8);
    lame_set_bWriteVbrTag(encoder.flags, 0);
    // No bit reservoir: every frame holds all of its own data.
    lame_set_disable_reservoir(encoder.flags, 1);
    if (lame_init_params(encoder.flags) < 0)
        return {};
    const std::vector<short> quiet(8000);
    const std::string silence = Encode(encoder.flags, quiet, quiet);

    // 72 bytes a frame at this rate; take one from the middle, where the
    // encoder has settled.
    const size_t frameSize = 72;
    // A frame holds 576 samples, so the 8000 above fill nearly 14 and the one at index 10 is real
    // audio. It spans bytes 720 to 791, and 0xFF there confirms that a frame header starts at that
    // point.
    const size_t at = 10 * frameSize;
    if (silence.size() < at + frameSize || static_cast<unsigned char>(silence[at]) != 0xFF)
        return {};
    const std::string frame = silence.substr(at, frameSize);
    std::string mp3;
    mp3.reserve(frame.size() * frames);
    for (unsigned i = 0; i < frames; ++i)
        mp3 += frame;
    return mp3;
}
