// The player's thread beside the sound engine while two sources of 256 MiB
// that are not MP3 arrive as fast as a loader on loopback gives them: the
// player's thread opens each as it is found and tells the engine of every
// growth (Open, then Update), as the player does, and keeps a 5 ms tick. It
// prints how late each tick's work ends (p50, p99, max; goal: p99 < 5 ms),
// the calls' own time, when each source was refused and how much of it the
// engine read, and the engine's CPU.
#include "CpuTime.h"
#include "sound/Engine.h"
#include "support/MadeBytes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

namespace {

constexpr std::uint64_t kSourceBytes = std::uint64_t(256) << 20;
// What a loader hands on at a time, and how often: 256 MiB/s a source.
constexpr std::uint64_t kPieceBytes = 256 << 10;
constexpr auto kPieceEvery = std::chrono::milliseconds(1);
constexpr auto kTick = std::chrono::milliseconds(5);

// The engine's word on each source, with its time.
class Refusals : public sound::EngineListener
{
public:
    Clock::time_point RefusedAt(std::uint64_t id) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [song, at] : m_refused)
            if (song == id)
                return at;
        return Clock::time_point{};
    }

private:
    void SongFailed(std::uint64_t id) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refused.emplace_back(id, Clock::now());
    }
    void SongEnded(std::uint64_t, std::uint64_t) override {}
    void SongWaiting(std::uint64_t, bool) override {}
    void SongLength(std::uint64_t, unsigned, bool) override {}

    mutable std::mutex m_mutex;
    std::vector<std::pair<std::uint64_t, Clock::time_point>> m_refused;
};

// The loaders' news for the player's thread: source `index` grew.
class News
{
public:
    void Grew(int index)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_grown.push_back(index);
    }
    std::deque<int> Take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_grown, {});
    }

private:
    std::mutex m_mutex;
    std::deque<int> m_grown;
};

double Percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(values.size())))];
}

double Ms(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

}  // namespace

int main()
{
    std::printf("open_latency_bench: two sources of %llu MiB that are not MP3, %llu KiB every %lld ms each\n",
                static_cast<unsigned long long>(kSourceBytes >> 20), static_cast<unsigned long long>(kPieceBytes >> 10),
                static_cast<long long>(kPieceEvery.count()));
    std::shared_ptr<MadeBytes> sources[] = {
        std::make_shared<MadeBytes>(kSourceBytes, "", [](std::uint64_t) -> unsigned char { return 0; }),
        std::make_shared<MadeBytes>(kSourceBytes, "", [](std::uint64_t at) -> unsigned char {
            return "Pas une chanson, seulement du texte. "[at % 37];
        }),
    };
    Refusals refusals;
    sound::EngineOptions options;
    options.listener = &refusals;
    sound::Engine engine(options);

    News news;
    std::atomic<bool> arrived{false};
    const double cpuBefore = CpuSeconds();
    const Clock::time_point start = Clock::now();
    std::thread loaders([&] {
        Clock::time_point next = Clock::now();
        for (std::uint64_t there = kPieceBytes; there <= kSourceBytes; there += kPieceBytes) {
            for (int index = 0; index < 2; ++index) {
                sources[index]->ArriveUpTo(there);
                news.Grew(index);
            }
            std::this_thread::sleep_until(next += kPieceEvery);
        }
        arrived = true;
    });

    // The player's thread.
    std::unique_ptr<sound::Track> tracks[2];
    Clock::time_point openedAt[2];
    std::vector<double> late, work;
    long calls = 0;
    Clock::time_point due = Clock::now();
    Clock::time_point endAt = Clock::time_point::max();
    while (Clock::now() < endAt) {
        std::this_thread::sleep_until(due += kTick);
        const Clock::time_point woke = Clock::now();
        for (int index : news.Take()) {
            if (!tracks[index]) {
                tracks[index] = engine.Open(sources[index]);
                openedAt[index] = Clock::now();
            } else {
                engine.Update(*tracks[index]);
            }
            ++calls;
        }
        const Clock::time_point done = Clock::now();
        late.push_back(Ms(done - due));
        work.push_back(Ms(done - woke));
        if (arrived && endAt == Clock::time_point::max())
            endAt = done + std::chrono::milliseconds(500);
    }
    loaders.join();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuBefore;

    std::printf("\nthe player's thread, %zu ticks of 5 ms, %ld calls (Open, Update):\n", late.size(), calls);
    std::printf("  tick's work done, after its time:  p50 %6.3f  p99 %6.3f  max %6.3f ms (goal: p99 < 5 ms)\n",
                Percentile(late, 0.5), Percentile(late, 0.99), Percentile(late, 1.0));
    std::printf("  the calls themselves:              p50 %6.3f  p99 %6.3f  max %6.3f ms\n", Percentile(work, 0.5),
                Percentile(work, 0.99), Percentile(work, 1.0));
    std::printf("\nthe engine:\n");
    for (int index = 0; index < 2; ++index) {
        const Clock::time_point refused = tracks[index] ? refusals.RefusedAt(tracks[index]->Id()) : Clock::time_point{};
        if (refused == Clock::time_point{})
            std::printf("  source %d: never refused\n", index + 1);
        else
            std::printf("  source %d: refused %.1f ms after it was opened, %.2f MiB of %llu read\n", index + 1,
                        Ms(refused - openedAt[index]), static_cast<double>(sources[index]->BytesRead()) / (1 << 20),
                        static_cast<unsigned long long>(kSourceBytes >> 20));
    }
    std::printf("  process CPU over the %.1f s: %.1f %% of one core (loaders and the player's thread included)\n",
                wall, 100.0 * cpu / wall);
    for (auto& track : tracks)
        track.reset();
    return 0;
}
