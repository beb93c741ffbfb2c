// Download speed of a loader panel's thread beside curl, for a 64 MiB file
// served on loopback, and the number of progress updates the GUI thread got
// per download. Needs a display: xvfb-run -a bench/loader_bench [runs]
#include "catalogue/ServiceHost.h"
#include "gui/LoaderPanel.h"
#include "loading/LoaderEvents.h"
#include "loading/LoaderThread.h"
#include "model/SongRecord.h"
#include "net/HttpSession.h"
#include "support/TestHttpServer.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/eventfilter.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const size_t kFileSize = size_t(64) << 20;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double MiBPerSecond(double seconds)
{
    return kFileSize / (1024.0 * 1024.0) / seconds;
}

// Counts what the panel's thread sends to the GUI thread.
struct Counter : wxEventFilter
{
    int panelId = wxID_NONE;
    int gauge = 0, status = 0;
    bool ended = false, finished = false;

    int FilterEvent(wxEvent& event) override
    {
        if (event.GetId() != panelId)
            return Event_Skip;
        const wxEventType type = event.GetEventType();
        if (type == wxEVT_THREAD) {
            if (static_cast<wxThreadEvent&>(event).GetInt() == LoaderThread::LOADER_SHOW_GAUGE)
                ++gauge;
            else
                ++status;
        } else if (type == EVT_LOADER_FINISHED || type == EVT_LOADER_FAILED || type == EVT_LOADER_CANCELLED) {
            ended = true;
            finished = type == EVT_LOADER_FINISHED;
        }
        return Event_Skip;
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

void Bench(int runs)
{
    TestHttpServer server;
    std::string bytes(kFileSize, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 131 + (i >> 12));
    TestResponse file;
    file.contentType = "audio/mpeg";
    file.Body(std::move(bytes));
    server.Serve("/open/bench", "<a href=\"javascript:openRadio('" + server.Url("/r/bench/") + "?autoplay=')\">");
    server.Serve("/r/bench/sounds/playlist.php", "<t title=\"Bench\" path=\"files/bench.mp3\"/>");
    server.Serve("/r/bench/files/bench.mp3", file);
    SetServiceHostForTesting(server.HostPort());

    auto* frame = new wxFrame(nullptr, wxID_ANY, "loader bench");
    auto* panel = new LoaderPanel(frame, wxID_ANY, "bench");
    frame->Show();
    Counter counter;
    counter.panelId = panel->GetId();
    wxEvtHandler::AddFilter(&counter);

    std::vector<double> loader, curl;
    auto start = Clock::now();
    for (int run = 0; run < runs; ++run) {
        counter.gauge = counter.status = 0;
        counter.ended = counter.finished = false;
        auto song = std::make_unique<SongRecord>();
        song->url = "bench";
        song->title = "Bench";
        panel->Load(nullptr);
        start = Clock::now();
        panel->Load(song.get());
        RunUntil([&] { return counter.ended && !panel->IsBusy(); });
        loader.push_back(SecondsSince(start));
        std::printf("loader run %d: %s, %zu bytes, %.3f s, %.1f MiB/s; GUI-thread updates: %d gauge, %d status\n",
                    run + 1, counter.finished ? "finished" : "NOT finished", song->data.GetDataLen(), loader.back(),
                    MiBPerSecond(loader.back()), counter.gauge, counter.status);

        const std::string command = "curl -s -o /dev/null " + server.Url("/r/bench/files/bench.mp3");
        start = Clock::now();
        const int status = std::system(command.c_str());
        curl.push_back(SecondsSince(start));
        std::printf("curl   run %d: exit %d, %.3f s, %.1f MiB/s\n", run + 1, status, curl.back(),
                    MiBPerSecond(curl.back()));
    }
    panel->Load(nullptr);

    // Medians, so that one slow run (the machine is shared) does not decide.
    std::sort(loader.begin(), loader.end());
    std::sort(curl.begin(), curl.end());
    const double loaderMedian = loader[loader.size() / 2], curlMedian = curl[curl.size() / 2];
    std::printf("median over %d runs: loader %.1f MiB/s, curl %.1f MiB/s, loader / curl = %.2f\n", runs,
                MiBPerSecond(loaderMedian), MiBPerSecond(curlMedian), curlMedian / loaderMedian);
    std::printf("GUI-thread updates per download: %d gauge + %d status texts\n", counter.gauge, counter.status);

    // What storing the file costs by itself, for reading the figures: the
    // first touch of that much fresh memory, in small pages.
    start = Clock::now();
    std::vector<char> fresh(kFileSize, 1);
    std::printf("for comparison, first touch of 64 MiB of fresh memory: %.1f ms\n", SecondsSince(start) * 1000);

    wxEvtHandler::RemoveFilter(&counter);
    frame->Destroy();
}

class BenchApp : public wxApp
{
public:
    bool OnInit() override
    {
        StartHttp();
        delete wxLog::SetActiveTarget(new wxLogStderr);
        const int runs = argc > 1 ? std::max(1, std::atoi(argv[1].mb_str())) : 5;
        CallAfter([this, runs] {
            Bench(runs);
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
