#pragma once
// Real MP3 clips made on the spot with LAME, for tests and benchmarks.
#include <string>

// A sine tone of exactly `milliseconds`, mono or stereo (a different pitch
// on each side). The clip starts with LAME's info frame, so decoders know the
// exact length without the encoder's padding. That frame must fit in one
// frame of audio: frames of about 200 bytes or more (44.1 kHz at 64 kbit/s,
// 8 kHz at 24 kbit/s). Empty on failure.
std::string MakeToneMp3(unsigned milliseconds, int sampleRate = 44100, int kbps = 64, int channels = 1);

// A silent clip of `frames` identical, self-contained MPEG-2.5 frames
// (8 kHz mono, 8 kbit/s, 72 ms each, no info frame): any length at the cost of
// a copy, e.g. two hours in a few megabytes.
std::string MakeRepeatedFrameMp3(unsigned frames);

// Length of one frame of MakeRepeatedFrameMp3, in milliseconds.
constexpr unsigned kRepeatedFrameMs = 72;
