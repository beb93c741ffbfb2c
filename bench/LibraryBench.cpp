// The library at start-up, as it grows: 100, 5 000 and 50 000 songs, each
// with its file, written first in one transaction. For each: what the
// window waits for (the store opened, its settings read), Read() alone (the
// check of the song files included), and the whole restore until the
// listening page shows the playlist (read, records, the player model, the
// list drawn). Medians of five, each on a library opened anew. Then the
// resident memory with 2 GiB of songs in the playlist, every one read
// through once, beside their size. Needs a display.
#include "gui/PlayerPanel.h"
#include "library/LibraryPaths.h"
#include "library/LibraryStore.h"
#include "player/Player.h"
#include "session/Session.h"
#include "support/ManualDispatcher.h"

#include <fcntl.h>
#include <wx/app.h>
#include <wx/frame.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// `count` whole songs in the playlist as a long session leaves them, and a
// few settings.
bool Fill(library::LibraryStore& store, int count, std::uint64_t songBytes = 4)
{
    return store.Batch([&] {
        for (int i = 1; i <= count; ++i) {
            library::StoredSong song;
            song.id = static_cast<library::SongId>(i);
            song.entryId = "entry-" + std::to_string(i);
            song.queuedTitle = "Chanson numéro " + std::to_string(i) + " — l'artiste";
            const std::string url = "http://localhost:8642/files/" + std::to_string(i) + ".mp3";
            if (!store.AddLoad(song) || !store.Found(song.id, url, 4, {"\"etag\"", "Wed, 21 Oct 2015 07:28:00 GMT"}))
                return false;
            const std::string path = library::SongFilePath(store.Folder(), song.id);
            std::ofstream(path, std::ios::binary) << "ID3!";
            if (songBytes > 4 && truncate(path.c_str(), static_cast<off_t>(songBytes)) != 0)
                return false;
            if (!store.Complete(song.id, songBytes, url))
                return false;
        }
        return store.SetSettings({{"volume", "70"}, {"page", "1"}});
    });
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double ResidentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A session on the library of `folder` shown in a listening page, as the
// program has it: the library's settings read, then its songs put back.
class ShownLibrary
{
public:
    explicit ShownLibrary(const std::string& folder)
    {
        std::string error;
        auto store = library::LibraryStore::Open(folder, &error);
        settings = store->Settings();
        opened = MillisecondsSince(start);
        SessionOptions options;
        options.dispatcher = &m_dispatcher;
        options.library = std::make_unique<library::Library>(std::move(store));
        m_session = std::make_unique<Session>(std::move(options));
        m_frame = new wxFrame(nullptr, wxID_ANY, "library_bench", wxDefaultPosition, wxSize(700, 500));
        m_page = new PlayerPanel(m_frame, m_session->Player());
        m_frame->Show();
        m_frame->Update();
    }
    ~ShownLibrary()
    {
        m_frame->Destroy();
        m_session.reset();
    }
    // From the read to the list drawn.
    double Restore()
    {
        const Clock::time_point from = Clock::now();
        bool back = false;
        m_session->Restore([&] { back = true; });
        m_dispatcher.RunUntil([&] { return back; });
        m_frame->Update();
        return MillisecondsSince(from);
    }
    Session& GetSession() { return *m_session; }

    const Clock::time_point start = Clock::now();
    std::map<std::string, std::string> settings;
    double opened = 0;

private:
    ManualDispatcher m_dispatcher;
    std::unique_ptr<Session> m_session;
    wxFrame* m_frame;
    PlayerPanel* m_page;
};

int Measure()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* tmp = std::getenv("TMPDIR");
    std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/library-bench-XXXXXX";
    if (!mkdtemp(root.data()))
        return 1;
    const int kRuns = 5;
    for (const int count : {100, 5000, 50000}) {
        const std::string folder = root + "/" + std::to_string(count);
        std::string error;
        auto store = library::LibraryStore::Open(folder, &error);
        const Clock::time_point writing = Clock::now();
        if (!store || !Fill(*store, count)) {
            std::fprintf(stderr, "not written: %s\n", store ? store->LastError().c_str() : error.c_str());
            return 1;
        }
        const double written = MillisecondsSince(writing);
        store.reset();
        std::vector<double> reads, opens, restores;
        std::size_t songs = 0;
        for (int run = 0; run < kRuns; ++run) {
            store = library::LibraryStore::Open(folder, &error);
            const Clock::time_point reading = Clock::now();
            const library::LibraryContents contents = store->Read();
            reads.push_back(MillisecondsSince(reading));
            songs = contents.playlist.size();
            store.reset();

            ShownLibrary shown(folder);
            opens.push_back(shown.opened);
            restores.push_back(shown.Restore());
            if (shown.GetSession().Player().Count() != static_cast<int>(songs))
                std::fprintf(stderr, "restored %d of %zu songs\n", shown.GetSession().Player().Count(), songs);
        }
        std::printf("%6d songs (%zu in the playlist; written in one transaction in %.0f ms):\n", count, songs, written);
        std::printf("        before the window (open, settings) %8.2f ms\n", Median(opens));
        std::printf("        Read()                             %8.2f ms (min %.2f, max %.2f)\n", Median(reads),
                    *std::min_element(reads.begin(), reads.end()), *std::max_element(reads.begin(), reads.end()));
        std::printf("        restored and shown                 %8.2f ms\n", Median(restores));
    }

    // 2 GiB of songs of 64 MiB in the playlist (sparse files), each read
    // through once as the sound engine reads it.
    const std::string big = root + "/big";
    const int bigSongs = 32;
    const std::uint64_t bigBytes = std::uint64_t(64) << 20;
    {
        std::string error;
        auto store = library::LibraryStore::Open(big, &error);
        if (!store || !Fill(*store, bigSongs, bigBytes))
            return 1;
    }
    const double baseline = ResidentMiB();
    {
        ShownLibrary shown(big);
        shown.Restore();
        player::Player& model = shown.GetSession().Player();
        std::vector<char> piece(64 << 10);
        std::uint64_t read = 0;
        for (int i = 0; i < model.Count(); ++i)
            for (std::uint64_t at = 0;; at += piece.size()) {
                const std::size_t got = model.SongAt(i).bytes->ReadAt(at, piece.data(), piece.size());
                read += got;
                if (got == 0)
                    break;
            }
        std::printf("memory: %d songs, %.0f MiB read through; resident %.1f MiB = before %.1f MiB + %.1f MiB\n",
                    model.Count(), static_cast<double>(read) / (1 << 20), ResidentMiB(), baseline,
                    ResidentMiB() - baseline);
    }
    std::filesystem::remove_all(root);
    return 0;
}

class LibraryBenchApp : public wxApp
{
public:
    bool OnInit() override
    {
        CallAfter([this] {
            m_result = Measure();
            ExitMainLoop();
        });
        return true;
    }
    int OnExit() override { return m_result; }

private:
    int m_result = 0;
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(LibraryBenchApp);

int main(int argc, char** argv)
{
    return wxEntry(argc, argv);
}
