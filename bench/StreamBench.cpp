// Figures of the sound engine on the current SDL audio driver (SDL_AUDIODRIVER;
// "dummy" when unset), in one run:
// - memory a song costs beyond its own bytes, opened and playing;
// - first sound: from Play to the first audio period carrying the song's
//   sound, for a song arriving at 16 KB/s with its first second there, and
//   for a complete song (goal: 300 ms or less);
// - CPU of the process while a song plays (goal: under 2 %);
// - wakeups a second of the process's threads, idle 10 s after a stop
//   (goal: 0);
// - decode speed of the engine's decoder (fed from a song's growing buffer)
//   beside libmpg123 reading the same file as `mpg123 -t` does, and beside
//   the mpg123 program itself when it is installed.
#include "CpuTime.h"
#include "model/GrowingBytes.h"
#include "sound/Engine.h"
#include "sound/TrackDecoder.h"
#include "support/Mp3Clips.h"
#include "support/Mp3Reference.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

std::atomic<long long> g_armedAt{0};
std::atomic<long long> g_firstSoundAt{0};

long long NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// Given to the engine as its tap. `frames` holds two floats for each frame, hence played * 2, and
// float silence is exactly 0. The exchange from 0 keeps the first stamp of a wait; later periods
// fail it.
void Tap(void*, const float* frames, int played, int)
{
    if (g_armedAt.load() == 0 || played == 0)
        return;
    if (std::any_of(frames, frames + played * 2, [](float sample) { return sample != 0.0f; })) {
        long long none = 0;
        g_firstSoundAt.compare_exchange_strong(none, NowUs());
    }
}

void Sleep(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Sorts its own copy, so the caller's vector keeps its order. An empty list is reported here,
// since back() needs an element. With 9 runs the median is element 4; with an even count it is the
// upper of the middle two.
void Percentiles(const char* what, std::vector<double> values)
{
    if (values.empty()) {
        std::printf("  %-48s no sound came\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    std::printf("  %-48s median %6.1f  max %6.1f ms (%zu runs)\n", what, values[values.size() / 2], values.back(),
                values.size());
}

// Plays `track` and waits for its first sound; ms, or -1.
double FirstSoundMs(sound::Engine& engine, sound::Track& track)
{
    // The old stamp is cleared before the tap is armed, and the tap is armed before Play, so a
    // period that comes at once is still caught.
    g_firstSoundAt = 0;
    const long long start = NowUs();
    g_armedAt = start;
    engine.Play(track);
    const Clock::time_point waitStart = Clock::now();
    while (g_firstSoundAt.load() == 0 && Clock::now() - waitStart < std::chrono::seconds(3))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    // Disarmed before the stamp is read. With no sound in 3 s the stamp is still 0 and the result
    // is -1, which callers leave out of their lists.
    g_armedAt = 0;
    const long long at = g_firstSoundAt.load();
    return at ? static_cast<double>(at - start) / 1000.0 : -1.0;
}

// Voluntary and involuntary context switches of every thread but this one.
long OtherThreadsSwitches()
{
    // A running total since each thread began, so callers subtract two readings. The kernel lists
    // each thread of the process as a folder named by its id, with the two counters in its status
    // file.
    long total = 0;
    // The measuring thread's own sleeps would count as wakeups, so it is skipped by its id.
    const std::string self = std::to_string(gettid());
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == self)
            continue;
        std::ifstream status(task.path() / "status");
        std::string line;
        // rfind with position 0 tests the start of the line only; "nonvoluntary_ctxt_switches:"
        // holds the other name inside it and is matched by its own test.
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::atol(line.substr(line.find(':') + 1).c_str());
    }
    return total;
}

double CpuPercentOver(int ms)
{
    const double cpu = CpuSeconds();
    const Clock::time_point start = Clock::now();
    Sleep(ms);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return 100.0 * (CpuSeconds() - cpu) / wall;
}

std::size_t HeapInUse()
{
    return mallinfo2().uordblks;
}

double SecondsOf(const std::function<void()>& work)
{
    const Clock::time_point start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main()
{
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    std::printf("stream_bench: SDL audio driver \"%s\"\n", std::getenv("SDL_AUDIODRIVER"));
    std::printf("encoding the clips...\n");
    // 128 kbit/s: 16 KB a second of sound.
    const std::string song = MakeToneMp3(30000, 44100, 128, 2);
    const std::string longSong = MakeToneMp3(300000, 44100, 128, 2);
    // 128000 bits a second over 8; it is both the head start and the pace of the sender.
    const std::size_t bytesPerSecond = 16000;

    sound::EngineOptions options;
    options.tap = &Tap;
    sound::Engine engine(options);

    std::printf("\nmemory a song costs beyond its bytes (heap in use):\n");
    {
        const std::string hours = MakeRepeatedFrameMp3(7425000 / 72);  // 123:45, 8 kHz mono, no header
        for (const std::string* clip : {&song, &hours}) {
            auto whole = std::make_shared<GrowingBytes>();
            whole->Append(clip->data(), clip->size());
            whole->Complete();
            // Read after the buffer is filled, so the song's bytes are in both readings and cancel
            // out.
            const std::size_t before = HeapInUse();
            const Clock::time_point openStart = Clock::now();
            std::unique_ptr<sound::Track> track = engine.Open(whole);
            const double openMs = std::chrono::duration<double, std::milli>(Clock::now() - openStart).count();
            const std::size_t opened = HeapInUse();
            if (!track || !engine.Play(*track)) {
                std::printf("  song of %zu bytes: does not play\n", clip->size());
                continue;
            }
            Sleep(300);
            const std::size_t playing = HeapInUse();
            const unsigned length = track->LengthMs();
            std::printf("  song of %8zu bytes (%4u:%02u): opened %7zu bytes, playing %7zu bytes (opened in %.1f ms)\n",
                        clip->size(), length / 60000, length % 60000 / 1000, opened - before, playing - before, openMs);
            engine.Stop();
        }
    }

    std::printf("\nfirst sound, from Play to the first period carrying it:\n");
    std::vector<double> arriving, complete;
    for (int run = 0; run < 9; ++run) {
        // At 16 KB/s, one second of it there.
        auto bytes = std::make_shared<GrowingBytes>();
        // The total is given up front while only the first second is present, as for a song still
        // arriving.
        bytes->Announce(song.size());
        bytes->Append(song.data(), bytesPerSecond);
        std::atomic<bool> stop{false};
        // Captures `stop`, `bytes` and the rest by reference, so it must be joined before this
        // pass of the loop ends.
        std::thread sender([&] {
            for (std::size_t at = bytesPerSecond; at < song.size() && !stop; at += 1000) {
                // 1000 * 1000 / 16000 gives 62 ms after whole-number division, so 1000 bytes go
                // out about 16 times a second.
                Sleep(1000 * 1000 / static_cast<int>(bytesPerSecond));
                bytes->Append(song.data() + at, std::min<std::size_t>(1000, song.size() - at));
            }
        });
        Sleep(50 + run * 13);  // another phase of the sender
        std::unique_ptr<sound::Track> track = engine.Open(bytes);
        if (track) {
            const double ms = FirstSoundMs(engine, *track);
            if (ms >= 0)
                arriving.push_back(ms);
        }
        // Ends the sender early; it looks at the flag before each piece, so the join waits for
        // about one piece at most.
        stop = true;
        sender.join();
        // Before the track goes, and so that the complete song below starts from a stopped engine.
        engine.Stop();
        track.reset();

        auto whole = std::make_shared<GrowingBytes>();
        whole->Append(song.data(), song.size());
        whole->Complete();
        std::unique_ptr<sound::Track> wholeTrack = engine.Open(whole);
        if (wholeTrack) {
            const double ms = FirstSoundMs(engine, *wholeTrack);
            if (ms >= 0)
                complete.push_back(ms);
        }
        engine.Stop();
    }
    // Percentiles sorts only its copy; the median printed after it is read straight from this
    // vector.
    std::sort(arriving.begin(), arriving.end());
    Percentiles("song arriving at 16 KB/s, 1 s of it there", arriving);
    Percentiles("complete song", complete);
    if (!arriving.empty())
        std::printf("  first sound %.0f ms (arriving, median; goal <= 300 ms)\n", arriving[arriving.size() / 2]);

    std::printf("\nCPU of this process while the 30 s song plays (5 s):\n");
    {
        auto whole = std::make_shared<GrowingBytes>();
        whole->Append(song.data(), song.size());
        whole->Complete();
        std::unique_ptr<sound::Track> track = engine.Open(whole);
        engine.Play(*track);
        // Keeps the work of starting the song out of the CPU figure.
        Sleep(500);
        std::printf("  playing: %.2f %% of one core (goal < 2 %%)\n", CpuPercentOver(5000));
        const long before = OtherThreadsSwitches();
        Sleep(5000);
        std::printf("  wakeups while playing: %.1f a second (engine and SDL threads)\n",
                    static_cast<double>(OtherThreadsSwitches() - before) / 5.0);
        engine.Stop();
    }

    std::printf("\nidle, 10 s after a stop:\n");
    Sleep(10000);
    {
        const long before = OtherThreadsSwitches();
        // Sleeps for the 5 s itself, so the wakeups are counted over the same span and divided by
        // 5. It must finish before the second reading, hence the separate variable.
        const double cpu = CpuPercentOver(5000);
        std::printf("  wakeups: %.1f a second of the program's other threads (goal 0), CPU %.2f %%, device %s\n",
                    static_cast<double>(OtherThreadsSwitches() - before) / 5.0, cpu,
                    engine.OutputOpen() ? "open" : "closed");
    }

    std::printf("\ndecode speed, a 5 min stereo song at 128 kbit/s (best of 3):\n");
    // Larger than a run can take, so the first pass replaces it with a measured time.
    double engineSeconds = 1e9, referenceSeconds = 1e9;
    for (int run = 0; run < 3; ++run) {
        // The best of three drops runs slowed by other work. Filling the buffer and building the
        // decoder are inside the timing.
        engineSeconds = std::min(engineSeconds, SecondsOf([&] {
            auto whole = std::make_shared<GrowingBytes>();
            whole->Append(longSong.data(), longSong.size());
            whole->Complete();
            sound::TrackDecoder decoder(whole);
            std::vector<float> block(2048 * 2);
            std::size_t produced = 0;
            // The body is empty because the samples are not needed: each call overwrites `block`,
            // and the first outcome other than Frames ends the loop.
            while (decoder.Decode(block.data(), 2048, &produced) == sound::TrackDecoder::Outcome::Frames) {
            }
        }));
        referenceSeconds = std::min(referenceSeconds, SecondsOf([&] { DecodeWholeMp3(longSong, [](const float*, std::size_t) {}); }));
    }
    std::printf("  engine's decoder (growing buffer, feed mode): %.3f s (%.0fx real time)\n", engineSeconds,
                300.0 / engineSeconds);
    std::printf("  libmpg123 reading the file (mpg123 -t style): %.3f s\n", referenceSeconds);
    std::printf("  engine / mpg123 = %.2f (time ratio; 1.00 is as fast)\n", engineSeconds / referenceSeconds);
    const std::string file = "/tmp/stream_bench_" + std::to_string(getpid()) + ".mp3";
    // The stream is a temporary, closed at the end of the statement, so the file is whole before
    // mpg123 opens it.
    std::ofstream(file, std::ios::binary).write(longSong.data(), static_cast<std::streamsize>(longSong.size()));
    // The shell's `command -v` returns 0 only when the program is found; without it this
    // comparison is skipped.
    if (std::system("command -v mpg123 >/dev/null 2>&1") == 0) {
        double programSeconds = 1e9;
        for (int run = 0; run < 3; ++run)
            programSeconds = std::min(programSeconds, SecondsOf([&] {
                if (std::system(("mpg123 -q -t " + file).c_str()) != 0)
                    std::printf("  (mpg123 -t failed)\n");
            }));
        std::printf("  the mpg123 program, mpg123 -q -t (16-bit): %.3f s; engine / mpg123 -t = %.2f\n",
                    programSeconds, engineSeconds / programSeconds);
    }
    std::remove(file.c_str());
    return 0;
}
