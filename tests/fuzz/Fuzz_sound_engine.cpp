// Downloaded bytes handed to the sound engine while they arrive: a writer
// thread appends them to a song's growing buffer in pieces of random sizes
// (drawn from the input itself) while the engine's decoder reads, waits for
// more and decodes them. Whatever the bytes and the pieces, the frames that
// come out must be the ones the same bytes give when they are all there at
// once: nothing lost, doubled or reordered by the waiting. Then a seek to
// the middle must decode to the end again.
#include "FuzzInput.h"
#include "model/GrowingBytes.h"
#include "sound/TrackDecoder.h"

#include <atomic>
#include <cstring>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kBlockFrames = 1152;

struct Decoded
{
    std::vector<float> frames;
    sound::TrackDecoder::Outcome last = sound::TrackDecoder::Outcome::End;
};

// Decodes to the end, waiting whenever the bytes run out.
Decoded DecodeAll(sound::TrackDecoder& decoder, const ByteSource& bytes)
{
    const std::atomic<bool> never{false};
    Decoded out;
    std::vector<float> block(kBlockFrames * 2);
    for (;;) {
        std::size_t produced = 0;
        const sound::TrackDecoder::Outcome outcome = decoder.Decode(block.data(), kBlockFrames, &produced);
        FUZZ_CHECK(produced <= kBlockFrames);
        out.frames.insert(out.frames.end(), block.begin(), block.begin() + static_cast<long>(produced * 2));
        if (outcome == sound::TrackDecoder::Outcome::Frames)
            continue;
        if (outcome == sound::TrackDecoder::Outcome::Starved) {
            const ByteSourceState state = bytes.WaitBeyond(decoder.WaitsBeyond(), never);
            FUZZ_CHECK(state.available > decoder.WaitsBeyond() || state.Final());
            continue;
        }
        out.last = outcome;
        return out;
    }
}

bool SameFrames(const std::vector<float>& a, const std::vector<float>& b)
{
    // Compared as bits: a NaN is the same NaN.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // All at once.
    auto whole = std::make_shared<GrowingBytes>();
    whole->Append(data, size);
    whole->Complete();
    sound::TrackDecoder wholeDecoder(whole);
    const Decoded once = DecodeAll(wholeDecoder, *whole);

    // In pieces, from another thread, while the decoder reads.
    auto arriving = std::make_shared<GrowingBytes>();
    arriving->Announce(size);
    std::seed_seq seed(data, data + std::min<std::size_t>(size, 16));
    std::mt19937 random(seed);
    std::thread writer([&] {
        for (std::size_t at = 0; at < size;) {
            const std::size_t piece = std::min<std::size_t>(1 + random() % 3000, size - at);
            arriving->Append(data + at, piece);
            at += piece;
        }
        arriving->Complete();
    });
    sound::TrackDecoder arrivingDecoder(arriving);
    const Decoded inPieces = DecodeAll(arrivingDecoder, *arriving);
    writer.join();

    FUZZ_CHECK(inPieces.last == once.last);
    FUZZ_CHECK(SameFrames(inPieces.frames, once.frames));
    if (once.last == sound::TrackDecoder::Outcome::End) {
        FUZZ_CHECK(wholeDecoder.LengthExact());
        FUZZ_CHECK(wholeDecoder.LengthFrames() == static_cast<std::int64_t>(once.frames.size() / 2));

        // Back to the middle: decodes again to an end. (How much comes out
        // of a stream full of junk after a seek is libmpg123's affair.)
        wholeDecoder.SeekTo(wholeDecoder.LengthFrames() / 2);
        const Decoded secondHalf = DecodeAll(wholeDecoder, *whole);
        FUZZ_CHECK(secondHalf.last == sound::TrackDecoder::Outcome::End);
    }
    return 0;
}
