/*
 * Builds songs that have arrived partly or wholly, and compares played samples exactly, without
 * tolerance.
 */
#include "support/SoundCheck.h"

#include <algorithm>

std::shared_ptr<GrowingBytes> Arrived(const std::string& bytes, std::size_t count, bool complete)
{
    auto source = std::make_shared<GrowingBytes>();
    source->Announce(bytes.size());
    // `count` must not exceed bytes.size().
    source->Append(bytes.data(), count);
    if (complete)
        source->Complete();
    return source;
}

std::shared_ptr<GrowingBytes> Complete(const std::string& bytes)
{
    return Arrived(bytes, bytes.size(), true);
}

std::vector<float> FromMs(const std::vector<float>& samples, unsigned ms)
{
    // Rounds up to a whole frame, then doubles it for two channels: 1 ms is 44.1 frames, so frame
    // 45, sample 90.
    const std::size_t at = (static_cast<std::size_t>(ms) * 44100 + 999) / 1000 * 2;
    return std::vector<float>(samples.begin() + static_cast<long>(std::min(at, samples.size())), samples.end());
}

testing::AssertionResult SameSound(const std::vector<float>& played, const std::vector<float>& expected)
{
    if (played == expected)
        return testing::AssertionSuccess();
    // When one is a prefix of the other, this stops at the shorter one's end.
    std::size_t at = 0;
    while (at < played.size() && at < expected.size() && played[at] == expected[at])
        ++at;
    return testing::AssertionFailure() << "played " << played.size() / 2 << " frames, expected "
                                       << expected.size() / 2 << "; first difference at frame " << at / 2;
}
