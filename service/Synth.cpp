/*
 * Renders a song by adding notes and drum hits into one sample buffer. SynthesiseTune first draws
 * scale, root, tempo and phrase, then walks the buffer in eighth notes, calling AddNote and
 * AddDrum, and last fades and clips the sum. One Random feeds both the musical choices and the
 * drum noise, so adding, dropping or reordering a draw changes the tune a seed gives.
 */
#include "service/Synth.h"

#include "service/Random.h"

#include <cmath>

namespace sonvyr {

namespace {

constexpr double Pi = 3.14159265358979323846;

double NoteFrequency(int midi)
{
    // MIDI note 69 is A at 440 Hz and twelve semitones double the frequency: 81 gives 880, 57
    // gives 220.
    return 440.0 * std::pow(2.0, (midi - 69) / 12.0);
}

// Adds one note: a few harmonics under an attack/decay envelope.
void AddNote(std::vector<float>& out, size_t start, size_t length, double frequency, double volume,
             double brightness)
{
    const size_t attack = SynthSampleRate / 100;
    for (size_t i = 0; i < length && start + i < out.size(); ++i) {
        const double t = static_cast<double>(i) / SynthSampleRate;
        // Decays to about 5% (e to the power -3) by the note's end; the ramps below, 220 samples
        // or 10 ms each, bring both ends down to silence so that notes do not click.
        double envelope = std::exp(-3.0 * static_cast<double>(i) / static_cast<double>(length));
        if (i < attack)
            envelope *= static_cast<double>(i) / attack;
        if (length - i < attack)
            envelope *= static_cast<double>(length - i) / attack;
        const double phase = 2.0 * Pi * frequency * t;
        const double sample = std::sin(phase) + brightness * 0.5 * std::sin(2.0 * phase) +
                              brightness * 0.25 * std::sin(3.0 * phase);
        out[start + i] += static_cast<float>(volume * envelope * sample);
    }
}

void AddDrum(std::vector<float>& out, size_t start, bool kick, Random& noise)
{
    const size_t length = SynthSampleRate / (kick ? 6 : 20);
    for (size_t i = 0; i < length && start + i < out.size(); ++i) {
        const double t = static_cast<double>(i) / SynthSampleRate;
        const double fade = 1.0 - static_cast<double>(i) / length;
        const double sample = kick ? std::sin(2.0 * Pi * (60.0 + 90.0 * fade) * t) * 0.5
                                   : (noise.Unit() * 2.0 - 1.0) * 0.08;
        out[start + i] += static_cast<float>(sample * fade * fade);
    }
}

}  // namespace

std::vector<float> SynthesiseTune(uint64_t seed, int seconds)
{
    Random random(seed);
    std::vector<float> out(static_cast<size_t>(seconds) * SynthSampleRate, 0.0f);

    static const int Major[] = {0, 2, 4, 7, 9, 12, 14, 16};
    static const int Minor[] = {0, 3, 5, 7, 10, 12, 15, 17};
    const int* scale = random.Below(2) == 0 ? Major : Minor;
    const int root = random.Between(55, 64);
    const int tempo = random.Between(84, 144);  // beats a minute
    const size_t beat = static_cast<size_t>(SynthSampleRate * 60 / tempo);
    const double brightness = 0.3 + random.Unit() * 0.6;

    // A two-bar phrase of eighth notes and a bass line, repeated with
    // small changes so that the tune sounds like one song.
    int phrase[16];
    // -1 is a rest; other values index the eight entries of the scale, so Below(8) and the length
    // of both tables must change together.
    for (int& step : phrase)
        step = random.Below(5) == 0 ? -1 : static_cast<int>(random.Below(8));
    static const int Progression[][4] = {{0, 5, 3, 4}, {0, 3, 4, 0}, {0, 4, 5, 3}, {5, 3, 0, 4}};
    // Each number picks a semitone offset from ChordRoots: 0, 5, 3, 4 gives 0, 9, 5, 7.
    const int* chords = Progression[random.Below(4)];
    static const int ChordRoots[] = {0, 2, 4, 5, 7, 9, 11};

    const size_t eighth = beat / 2;
    // Only whole eighths start notes: at 120 beats a minute, ten seconds hold 40 of 5512 samples,
    // with 20 left over.
    const size_t totalEighths = out.size() / eighth;
    for (size_t n = 0; n < totalEighths; ++n) {
        const size_t start = n * eighth;
        const size_t bar = n / 8;
        // At the end of every fourth bar one step may change for good; the new value is never a
        // rest.
        if (n % 32 == 31 && random.Below(2) == 0)
            phrase[random.Below(16)] = static_cast<int>(random.Below(8));
        const int step = phrase[n % 16];
        if (step >= 0)
            AddNote(out, start, eighth * (random.Below(3) == 0 ? 2 : 1), NoteFrequency(root + scale[step]), 0.22,
                    brightness);
        if (n % 4 == 0) {
            const int chord = ChordRoots[chords[bar % 4]];
            // Two octaves below the root: root 60 with offset 9 is note 45, 110 Hz.
            AddNote(out, start, beat * 2, NoteFrequency(root - 24 + chord), 0.25, 0.2);
        }
        if (n % 4 == 0)
            AddDrum(out, start, true, random);
        else if (n % 2 == 1)
            AddDrum(out, start, false, random);
    }

    // Fade in and out so that the song neither clicks nor stops dead.
    const size_t fade = SynthSampleRate / 2;
    for (size_t i = 0; i < fade && i < out.size(); ++i) {
        const float gain = static_cast<float>(i) / fade;
        out[i] *= gain;
        out[out.size() - 1 - i] *= gain;
    }
    // Overlapping notes and drums are added without a limit, so their peaks can pass 1.
    for (float& s : out) {
        if (s > 1.0f)
            s = 1.0f;
        if (s < -1.0f)
            s = -1.0f;
    }
    return out;
}

}  // namespace sonvyr
