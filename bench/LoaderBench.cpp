// Figures for the loaders, everything on loopback, the songs kept in files of
// a temporary songs folder as the program keeps them: resident memory after
// loading songs beside their bytes, and after loading 2 GiB of songs; a
// 64 MiB download through the load queue, shown on a loader panel, beside
// curl writing the same file to the same folder, and the progress updates
// the GUI thread got; two loaders at once beside two curls at once; and how
// late events posted to the GUI thread every 5 ms are handled while both
// loaders download flat out.
// Needs a display: xvfb-run -a bench/loader_bench [runs] [--small]
// (--small: 256 MiB of songs in place of 2 GiB for the second memory figure)
#include "catalogue/ServiceHost.h"
#include "session/LoadView.h"
#include "net/ModuleHttpLibrary.h"
#include "session/Session.h"
#include "player/Player.h"
#include "gui/LoaderPanel.h"
#include "loading/LoadQueue.h"
#include "model/FileBytes.h"
#include "model/SongRecord.h"
#include "net/HttpSession.h"
#include "support/TestHttpServer.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/timer.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const size_t kFileSize = size_t(64) << 20;
const double kMiB = 1024.0 * 1024.0;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double MiBPerSecond(size_t bytes, double seconds)
{
    return bytes / kMiB / seconds;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The calling thread's time on a CPU and time spent waiting for one, in ms.
std::pair<double, double> CpuRunAndWaitMs()
{
    std::ifstream schedstat("/proc/thread-self/schedstat");
    double runNs = 0, waitNs = 0;
    schedstat >> runNs >> waitNs;
    return {runNs / 1e6, waitNs / 1e6};
}

double ResidentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / kMiB;
}

// What each loader tells the GUI thread, counted there on its way to the
// loader's panel.
class Counter : public LoadView
{
public:
    struct Loader
    {
        int gauge = 0, status = 0;
        bool ended = false, finished = false;
    };
    Loader counted[LoadQueue::kLoaders];
    LoaderPanel* panels[LoadQueue::kLoaders] = {};

private:
    void LoadQueued(SongId, const wxString&) override {}
    void LoadStarted(int loader, SongId song, const wxString& title) override
    {
        panels[loader]->ShowStarted(song, title);
    }
    void LoadFound(int loader, SongId) override { panels[loader]->ShowFound(); }
    void LoadProgress(int loader, SongId, int percent) override
    {
        ++counted[loader].gauge;
        panels[loader]->ShowProgress(percent);
    }
    void LoadStatus(int loader, SongId, const wxString& text) override
    {
        ++counted[loader].status;
        panels[loader]->ShowStatus(text);
    }
    void LoadFinished(int loader, SongId) override { End(loader, true); }
    void LoadFailed(int loader, SongId, const wxString&, const wxString&, const LoadOrder&) override
    {
        End(loader, false);
    }
    void LoadCancelled(int loader, SongId) override { End(loader, false); }
    void End(int loader, bool finished)
    {
        counted[loader].ended = true;
        counted[loader].finished = finished;
        panels[loader]->ShowEnded();
    }
};

// Runs the event loop until `done`.
class Poll : public wxTimer
{
public:
    Poll(wxEventLoopBase& loop, std::function<bool()> done) : m_loop(loop), m_done(std::move(done)) {}
    void Notify() override
    {
        if (m_done())
            m_loop.Exit();
    }

private:
    wxEventLoopBase& m_loop;
    std::function<bool()> m_done;
};

void RunUntil(std::function<bool()> done)
{
    wxGUIEventLoop loop;
    Poll poll(loop, std::move(done));
    poll.Start(1);
    loop.Run();
}

// From another thread, posts an event to the GUI thread every 5 ms and
// notes how long each waited before the GUI thread handled it.
class LatencyProbe
{
public:
    explicit LatencyProbe(wxEvtHandler* handler)
    {
        m_thread = std::thread([this, handler] {
            while (m_running) {
                const Clock::time_point posted = Clock::now();
                ++m_posted;
                handler->CallAfter([this, posted] {
                    m_delaysMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - posted).count());
                });
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    // Stops posting, and returns once every event posted has been handled
    // (none may reach the probe after it is gone).
    std::vector<double> Stop()
    {
        m_running = false;
        m_thread.join();
        RunUntil([this] { return m_delaysMs.size() == m_posted; });
        std::sort(m_delaysMs.begin(), m_delaysMs.end());
        return m_delaysMs;
    }

private:
    std::atomic<bool> m_running{true};
    std::atomic<size_t> m_posted{0};
    std::vector<double> m_delaysMs;  // GUI thread only
    std::thread m_thread;
};

// A songs folder of its own in the temporary folder, gone with its songs
// at the end.
class SongsFolder
{
public:
    SongsFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "sonvyr-bench-songs-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            m_path = pattern;
        else
            std::printf("no temporary songs folder: songs stay in memory\n");
    }
    ~SongsFolder()
    {
        std::error_code error;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, error);
    }
    SongsFolder(const SongsFolder&) = delete;
    SongsFolder& operator=(const SongsFolder&) = delete;

    const std::string& Path() const { return m_path; }
    // As the program keeps its songs: <folder>/<id>.mp3.
    LoadQueue::SongBytesMaker Maker() const
    {
        if (m_path.empty())
            return nullptr;
        const std::string folder = m_path;
        return [folder](SongId id, std::string* error) -> std::shared_ptr<SongBytes> {
            return FileBytes::Create(folder + "/" + std::to_string(id) + ".mp3", FileBytes::IfPresent::Refuse, error);
        };
    }

private:
    std::string m_path;
};

// An entry `id` whose one track is `body`, served with or without its length.
void ServeSong(TestHttpServer& server, const std::string& id, std::shared_ptr<const std::string> body,
               bool withLength)
{
    server.Serve("/open/" + id, "<a href=\"javascript:openRadio('" + server.Url("/r/" + id + "/") + "?autoplay=')\">");
    server.Serve("/r/" + id + "/sounds/playlist.php", "<t title=\"" + id + "\" path=\"files/" + id + ".mp3\"/>");
    TestResponse file;
    file.contentType = "audio/mpeg";
    file.sendLength = withLength;
    file.body = std::move(body);  // shared by every entry given it
    server.Serve("/r/" + id + "/files/" + id + ".mp3", file);
}

std::shared_ptr<const std::string> MadeSong(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 131 + (i >> 12) + seed);
    return std::make_shared<const std::string>(std::move(bytes));
}

// The server stands for a machine elsewhere: its threads (started from a
// thread that gave way, so they inherit its nice value) do not take the CPU
// from this program's GUI thread any more than the loaders do.
std::unique_ptr<TestHttpServer> ServerElsewhere()
{
    std::unique_ptr<TestHttpServer> server;
    std::thread([&server] {
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
        server = std::make_unique<TestHttpServer>();
    }).join();
    return server;
}

class Bench
{
public:
    Bench() : m_server(ServerElsewhere())
    {
        SetServiceHostForTesting(m_server->HostPort());
        m_session->Queue().SetSongBytesMaker(m_songs.Maker());
        m_frame = new wxFrame(nullptr, wxID_ANY, "loader bench");
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        for (LoaderPanel*& panel : m_counter.panels) {
            panel = new LoaderPanel(m_frame, wxNewId(), "bench", m_session->Queue());
            sizer->Add(panel, 0, wxEXPAND);
        }
        m_frame->SetSizer(sizer);
        m_frame->Show();
        m_loads = m_session->ConnectLoads(m_counter);
    }
    ~Bench()
    {
        m_loads.Disconnect();
        m_frame->Destroy();
    }

    TestHttpServer& Server() { return *m_server; }
    void Memory();
    void ManySongs(size_t bytes);
    void OneLoader(int runs);
    void TwoLoaders(int runs);
    void IdleLatency();
    void Summary() const;

private:
    // Queues `id`, which loader `index` takes (the loaders before it are
    // busy, the rest idle); the song is kept until forgotten.
    SongId Start(int index, const std::string& id)
    {
        m_counter.counted[index] = {};
        return m_session->Queue().Enqueue(id, id);
    }
    bool Ended(int index) { return m_counter.counted[index].ended && !m_counter.panels[index]->IsBusy(); }
    const Counter::Loader& Counted(int index) { return m_counter.counted[index]; }
    size_t SizeOf(SongId song)
    {
        const SongRecord* record = m_session->Queue().Find(song);
        return record ? record->bytes->Size() : 0;
    }
    // As the playlist deletes a song: through the player, which holds it,
    // its file with it.
    void Forget(SongId song)
    {
        if (const SongRecord* record = m_session->Queue().Find(song))
            record->bytes->Discard();
        player::Player& player = m_session->Player();
        if (player.IndexOf(song) != -1)
            player.Delete(player.IndexOf(song));
        else
            m_session->Queue().Delete(song);
    }
    // `count` curls at once, each writing the 64 MiB file to the songs
    // folder, and flushing it to the disk as a loader does at the end.
    double Curls(int count)
    {
        const std::string folder = m_songs.Path().empty() ? "/dev/shm" : m_songs.Path();
        auto file = [&](int i) { return folder + "/curl-" + std::to_string(getpid()) + "-" + std::to_string(i) + ".mp3"; };
        std::string command;
        for (int i = 0; i < count; ++i)
            command += "(curl -s -o " + file(i) + " " + m_server->Url("/r/big/files/big.mp3") + " && sync -d " +
                       file(i) + ") & ";
        command += "wait";
        const Clock::time_point start = Clock::now();
        const int status = std::system(command.c_str());
        const double seconds = SecondsSince(start);
        for (int i = 0; i < count; ++i)
            std::remove(file(i).c_str());
        if (status != 0)
            std::printf("curl failed (status %d)\n", status);
        return seconds;
    }

    std::unique_ptr<TestHttpServer> m_server;
    SongsFolder m_songs;  // outlives the session, whose songs' files are in it
    std::unique_ptr<Session> m_session = std::make_unique<Session>();
    wxFrame* m_frame;
    Counter m_counter;
    Connection m_loads;

    double m_oneRatio = 0, m_twoRatio = 0;
    int m_gauge = 0, m_status = 0;
    std::vector<double> m_delays, m_idleDelays;
    double m_guiRunMs = 0, m_guiWaitMs = 0;  // the GUI thread's, while two loaders ran
    double m_baseline = 0, m_resident = 0, m_songBytes = 0;
    double m_manyBaseline = 0, m_manyResident = 0, m_manyBytes = 0;
    size_t m_manyCount = 0;
};

void Bench::Memory()
{
    // Songs of usual sizes, half of them without an announced length.
    const size_t sizes[] = {3, 4, 5, 6, 7, 8};
    for (size_t i = 0; i < std::size(sizes); ++i)
        ServeSong(*m_server, "m" + std::to_string(i), MadeSong(sizes[i] << 20, static_cast<unsigned>(i)), i % 2 == 0);
    // The first load's one-time costs (the threads' memory pools, the HTTP
    // library's first connection) belong to the baseline, not to the songs.
    ServeSong(*m_server, "warm-up", MadeSong(100000, 9), true);
    const SongId warmUp = Start(0, "warm-up");
    RunUntil([&] { return Ended(0); });
    Forget(warmUp);
    m_baseline = ResidentMiB();
    for (size_t i = 0; i < std::size(sizes); ++i) {
        const SongId song = Start(0, "m" + std::to_string(i));
        RunUntil([&] { return Ended(0); });
        m_songBytes += static_cast<double>(SizeOf(song)) / kMiB;
    }
    m_resident = ResidentMiB();
    std::printf("memory: %zu songs loaded, %.1f MiB of bytes; resident %.1f MiB before, %.1f MiB after\n",
                std::size(sizes), m_songBytes, m_baseline, m_resident);
}

void Bench::ManySongs(size_t bytes)
{
    // Songs of 64 MiB, all the same bytes on the server's side (one copy,
    // held before the baseline), each loaded into a file of its own and
    // kept until every one is in.
    m_manyCount = bytes / kFileSize;
    const std::shared_ptr<const std::string> body = MadeSong(kFileSize, 5);
    for (size_t i = 0; i < m_manyCount; ++i)
        ServeSong(*m_server, "g" + std::to_string(i), body, true);
    m_manyBaseline = ResidentMiB();
    std::vector<SongId> kept;
    const Clock::time_point start = Clock::now();
    for (size_t i = 0; i < m_manyCount; ++i) {
        kept.push_back(Start(0, "g" + std::to_string(i)));
        RunUntil([&] { return Ended(0); });
        m_manyBytes += static_cast<double>(SizeOf(kept.back())) / kMiB;
    }
    const double seconds = SecondsSince(start);
    m_manyResident = ResidentMiB();
    std::printf("memory: %zu songs loaded into files in %.1f s, %.1f MiB of bytes; resident %.1f MiB before, %.1f MiB "
                "after\n",
                m_manyCount, seconds, m_manyBytes, m_manyBaseline, m_manyResident);
    for (SongId song : kept)
        Forget(song);
}

void Bench::OneLoader(int runs)
{
    std::vector<double> loader, curl;
    for (int run = 0; run < runs; ++run) {
        Clock::time_point start = Clock::now();
        const SongId song = Start(0, "big");
        RunUntil([&] { return Ended(0); });
        loader.push_back(SecondsSince(start));
        const Counter::Loader& counted = Counted(0);
        std::printf("one loader, run %d: %s, %zu bytes, %.3f s, %.1f MiB/s; GUI-thread updates: %d gauge, %d status\n",
                    run + 1, counted.finished ? "finished" : "NOT finished", SizeOf(song), loader.back(),
                    MiBPerSecond(kFileSize, loader.back()), counted.gauge, counted.status);
        m_gauge = counted.gauge;
        m_status = counted.status;
        Forget(song);

        curl.push_back(Curls(1));
        std::printf("one curl,   run %d: %.3f s, %.1f MiB/s\n", run + 1, curl.back(),
                    MiBPerSecond(kFileSize, curl.back()));
    }
    m_oneRatio = Median(curl) / Median(loader);
}

void Bench::TwoLoaders(int runs)
{
    std::vector<double> loaders, curls;
    for (int run = 0; run < runs; ++run) {
        LatencyProbe probe(m_frame->GetEventHandler());
        const auto before = CpuRunAndWaitMs();
        const Clock::time_point start = Clock::now();
        const SongId first = Start(0, "big");
        const SongId second = Start(1, "big");
        RunUntil([&] { return Ended(0) && Ended(1); });
        loaders.push_back(SecondsSince(start));
        const auto after = CpuRunAndWaitMs();
        m_guiRunMs += after.first - before.first;
        m_guiWaitMs += after.second - before.second;
        const std::vector<double> delays = probe.Stop();
        m_delays.insert(m_delays.end(), delays.begin(), delays.end());
        std::printf("two loaders, run %d: %s, %.3f s, %.1f MiB/s together; %zu GUI events, the latest %.1f ms late\n",
                    run + 1, Counted(0).finished && Counted(1).finished ? "both finished" : "NOT both finished",
                    loaders.back(), MiBPerSecond(2 * kFileSize, loaders.back()), delays.size(),
                    delays.empty() ? 0.0 : delays.back());
        Forget(first);
        Forget(second);

        curls.push_back(Curls(2));
        std::printf("two curls,   run %d: %.3f s, %.1f MiB/s together\n", run + 1, curls.back(),
                    MiBPerSecond(2 * kFileSize, curls.back()));
    }
    m_twoRatio = Median(curls) / Median(loaders);
    std::sort(m_delays.begin(), m_delays.end());
}

void Bench::IdleLatency()
{
    // The same probe with nothing downloading: what the machine itself adds.
    LatencyProbe probe(m_frame->GetEventHandler());
    const Clock::time_point start = Clock::now();
    RunUntil([&] { return SecondsSince(start) > 2.0; });
    m_idleDelays = probe.Stop();
}

void Bench::Summary() const
{
    std::printf("\nsongs kept in %s\n", m_songs.Path().empty() ? "memory" : "files");
    std::printf("memory: resident %.1f MiB = baseline %.1f MiB + %.3f x the songs' %.1f MiB\n", m_resident,
                m_baseline, (m_resident - m_baseline) / m_songBytes, m_songBytes);
    if (m_manyCount > 0)
        std::printf("memory with %.1f MiB of songs (%zu files): resident %.1f MiB = baseline %.1f MiB + %.1f MiB\n",
                    m_manyBytes, m_manyCount, m_manyResident, m_manyBaseline, m_manyResident - m_manyBaseline);
    auto latency = [](const char* what, const std::vector<double>& delays) {
        if (delays.empty())
            return;
        auto at = [&](double share) { return delays[std::min(delays.size() - 1, size_t(share * delays.size()))]; };
        std::printf("GUI latency p50 %.1f ms, p99 %.1f ms, max %.1f ms (%zu events posted every 5 ms %s)\n", at(0.5),
                    at(0.99), delays.back(), delays.size(), what);
    };
    latency("with nothing downloading", m_idleDelays);
    latency("while two loaders ran", m_delays);
    std::printf("meanwhile the GUI thread ran %.1f ms and waited %.1f ms for a CPU\n", m_guiRunMs, m_guiWaitMs);
    std::printf("two loaders / two curls = %.2f (medians, aggregate speed)\n", m_twoRatio);
    std::printf("GUI-thread updates per download: %d gauge + %d status texts\n", m_gauge, m_status);
    std::printf("loader / curl = %.2f (medians, one download of 64 MiB)\n", m_oneRatio);
}

class BenchApp : public wxApp
{
public:
    bool OnInit() override
    {
        LoadHttpModule();
        delete wxLog::SetActiveTarget(new wxLogStderr);
        int runs = 3;
        size_t manyBytes = size_t(2) << 30;
        for (int i = 1; i < argc; ++i) {
            if (argv[i] == "--small")
                manyBytes = size_t(256) << 20;
            else
                runs = std::max(1, std::atoi(argv[i].mb_str()));
        }
        CallAfter([this, runs, manyBytes] {
            {
                Bench bench;
                bench.Memory();
                ServeSong(bench.Server(), "big", MadeSong(kFileSize, 7), true);
                bench.OneLoader(runs);
                bench.TwoLoaders(runs);
                bench.ManySongs(manyBytes);
                bench.IdleLatency();
                bench.Summary();
            }
            ExitMainLoop();
        });
        return true;
    }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv)
{
    return wxEntry(argc, argv);
}
