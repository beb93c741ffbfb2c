// Soak: the real program on a real window against a catalogue whose answers
// misbehave at random (refusals, stalls, early closes, garbage, drips, wrong
// lengths, later result pages that fail once or every time). Searches and
// loads, with cancels, deletes and plays mixed in, then a close while loads
// still run. It must end without a crash or a hang, with every search that
// ends by itself saying whether its results stop short, every failed load
// named in a batch summary, every finished load in the playlist holding
// exactly the bytes served, and nothing left behind (the sanitizer build
// checks for leaks).
//
// SONVYR_SOAK_LOADS sets the number of loads (20 by default; `make soak`
// runs 200), SONVYR_SOAK_SEED the draw of faults (fixed by default, so that
// a failure repeats).
#include "GuiTestSupport.h"
#include "catalogue/ServiceHost.h"
#include "gui/LoaderPanel.h"
#include "gui/MainFrame.h"
#include "gui/PlayerPanel.h"
#include "gui/SearchPanel.h"
#include "gui/SearchProgressDialog.h"
#include "gui/SongListView.h"
#include "loading/LoadListener.h"
#include "loading/LoadQueue.h"
#include "model/SongRecord.h"
#include "session/Session.h"
#include "support/FaultyCatalogue.h"
#include "support/Mp3Clips.h"
#include "support/RecordedPauses.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/eventfilter.h>
#include <wx/listbox.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/statusbr.h>
#include <wx/stopwatch.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

// A load that nothing ends by itself is cancelled after this long, as a
// user would; real loads take a fraction of it.
const int kStallMs = 4000;
// A search still running after this long is cancelled from its dialog: one
// whose later page fails every time ends by itself well before, its pauses
// before asking again included.
const int kSearchStallMs = 8000;
const int kSearches = 24;

int EnvInt(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

enum class End { None, Finished, Failed, Cancelled };

const char* Name(End end)
{
    switch (end) {
    case End::Finished: return "finished";
    case End::Failed: return "failed";
    case End::Cancelled: return "cancelled";
    default: return "not ended";
    }
}

struct Load
{
    const CatalogueEntry* entry = nullptr;
    bool cancelAsked = false;  // a cancel question about it was answered yes
    End end = End::None;
    bool bytesRight = false;   // finished holding exactly the bytes served
    bool deleted = false;      // deleted from the playlist afterwards
    SongId song = 0;
};

// Hears every load's end from the load queue, on the loaders' threads, in
// the order the queue tells its listeners (the search page hears the same
// order): whether a finished song holds exactly the bytes served, and the
// title of each failure.
class EndListener : public LoadListener
{
public:
    struct Ended
    {
        End end = End::None;
        std::string bytes;  // of a finished song, as it stood then
    };

    void Started(int, const SongRecord&) override {}
    void Found(int, const SongRecord&) override {}
    void Progress(int, SongId, int) override {}
    void Status(int, SongId, const wxString&) override {}
    void Finished(int, const SongRecord& song) override { Note(song, End::Finished); }
    void Failed(int, const SongRecord& song, const wxString&) override { Note(song, End::Failed); }
    void Cancelled(int, const SongRecord& song) override { Note(song, End::Cancelled); }

    // The end of song `id`, or End::None while it has not ended.
    Ended Of(SongId id) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_ends.find(id);
        return found == m_ends.end() ? Ended() : found->second;
    }
    std::vector<wxString> FailedTitles() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failedTitles;
    }

private:
    void Note(const SongRecord& song, End end)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Ended& ended = m_ends[song.id];
        ended.end = end;
        if (end == End::Finished)
            ended.bytes = song.bytes->Copy();
        if (end == End::Failed)
            m_failedTitles.push_back(song.Title());
    }

    mutable std::mutex m_mutex;
    std::map<SongId, Ended> m_ends;
    std::vector<wxString> m_failedTitles;
};

// Answers the program's message boxes as the soak's user.
class SoakDialogs : public wxModalDialogHook
{
public:
    SoakDialogs() { Register(); }
    ~SoakDialogs() override { Unregister(); }

    int cancelAnswer = wxID_YES;        // for the next cancel question
    std::vector<wxString> summaries;    // texts of "Erreurs de chargement"
    int nothingFound = 0;               // "Recherche infructueuse..." boxes

protected:
    int Enter(wxDialog* dialog) override
    {
        auto* box = dynamic_cast<wxMessageDialog*>(dialog);
        const wxString caption = dialog->GetTitle();
        const wxString message = box ? box->GetMessage() : wxString();
        if (caption == "Erreurs de chargement") {
            summaries.push_back(message);
            return wxID_OK;
        }
        if (caption == "Message" && message.StartsWith("Recherche infructueuse...")) {
            ++nothingFound;
            return wxID_OK;
        }
        if (caption == "Annuler")
            return cancelAnswer;
        if (caption == "Confirmation")
            return wxID_YES;  // deleting a song
        ADD_FAILURE() << "unexpected box: " << caption.utf8_string() << " / " << message.utf8_string();
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

class Soak : public testing::Test
{
protected:
    void SetUp() override
    {
        m_loads = EnvInt("SONVYR_SOAK_LOADS", 20);
        m_seed = static_cast<unsigned>(EnvInt("SONVYR_SOAK_SEED", 20240611));
        RecordProperty("seed", static_cast<int>(m_seed));
        m_random.seed(m_seed);

        std::vector<std::string> songs;
        for (unsigned ms : {300u, 700u, 1500u})
            songs.push_back(MakeToneMp3(ms, 8000, 24));
        songs.push_back(MakeRepeatedFrameMp3(40));
        songs.push_back(MakeToneMp3(2500, 44100, 64, 2));
        for (const std::string& song : songs)
            ASSERT_FALSE(song.empty());
        m_catalogue = std::make_unique<FaultyCatalogue>(m_seed, std::max(40, m_loads), songs, kSearches);

        SetServiceHostForTesting(m_catalogue->HostPort());
        // A load tried again pauses on no real time: what it retries and
        // what it gives up on is the same, the soak's clock is not.
        SessionOptions options;
        options.loadWaiter = RecordedPauses().Waiter();
        m_frame = new MainFrame(std::make_unique<Session>(std::move(options)), {});
        m_frame->Show();
        m_frame->GetLoadQueue().AddListener(&m_ends);
        m_search = SearchPageWindows(m_frame->GetSearchPage());
        m_player = m_frame->GetPlayerPage();
        ASSERT_TRUE(m_search.results && m_search.loader1 && m_search.loader2 && m_search.queue);

        m_watchdog.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Watch(); });
        m_watchdog.Start(100);
    }

    void TearDown() override
    {
        m_watchdog.Stop();
        if (m_frame) {
            m_frame->GetLoadQueue().RemoveListener(&m_ends);
            DestroyAndWait(m_frame);
        }
    }

    // --- what the user does ------------------------------------------------

    void Search(int n)
    {
        m_searchClock.Start();
        m_searchCancelSent = false;
        SearchFor(m_search.page, FaultyCatalogue::Keywords(n));  // returns when the search has ended
        if (!m_searchCancelSent)
            CheckSearchEnd(m_catalogue->Searches()[size_t(n)]);
    }

    // A search that ended by itself says whether its results stop short,
    // and where, as its pages decide.
    void CheckSearchEnd(const CatalogueSearch& search)
    {
        const wxWindow* notice = m_search.page->FindWindow(SearchPanel::ID_INCOMPLETE);
        ASSERT_NE(notice, nullptr);
        const std::string what = "search with " + search.faults + ", seed " + std::to_string(m_seed);
        wxString told = notice->GetLabel();
        told.Replace("\n", " ");
        switch (search.outcome) {
        case CatalogueSearch::Outcome::Complete: EXPECT_FALSE(notice->IsShown()) << what; break;
        case CatalogueSearch::Outcome::Incomplete:
            ++m_incompleteSearches;
            EXPECT_TRUE(notice->IsShown()) << what;
            EXPECT_TRUE(told.StartsWith(wxString::Format(L"Résultats incomplets : la page %d n'a pas pu être lue (",
                                                         search.unreadPage)))
                << what << ": " << told.utf8_string();
            break;
        case CatalogueSearch::Outcome::Unknown: break;
        }
    }

    // Double-clicks result rows that name a catalogue entry, up to `count`.
    int QueueFromResults(int count)
    {
        std::vector<int> rows;
        for (unsigned row = 0; row < m_search.results->GetCount(); ++row)
            if (m_catalogue->Find(m_search.results->GetString(row).utf8_string()))
                rows.push_back(static_cast<int>(row));
        std::shuffle(rows.begin(), rows.end(), m_random);
        int queued = 0;
        for (int row : rows) {
            if (queued == count)
                break;
            // Sometimes the same row twice: the second finds the first there,
            // unless its load has ended meanwhile (failed or cancelled).
            const int times = Chance(10) ? 2 : 1;
            for (int t = 0; t < times && queued < count; ++t) {
                if (!DoubleClick(row))
                    continue;
                ++queued;
                Meddle();
                // Keep the queue short, as a user watching it would.
                EXPECT_TRUE(WaitFor([&] { return m_search.queue->RowCount() <= 6; }, 60000)) << Stuck();
            }
        }
        return queued;
    }

    // True when the page queued the song; else it is in the playlist or the
    // queue already, and the status line says so.
    bool DoubleClick(int row)
    {
        const std::string title = m_search.results->GetString(row).utf8_string();
        const int before = m_search.queue->RowCount();
        m_frame->SetStatusText(wxEmptyString);
        DoubleClickResult(m_search.page, row);
        if (m_search.queue->RowCount() == before) {
            EXPECT_TRUE(m_frame->GetStatusBar()->GetStatusText().StartsWith(L"« " + wxString::FromUTF8(title) + L" » "))
                << title << " neither queued nor found there: " << m_frame->GetStatusBar()->GetStatusText();
            return false;
        }
        // The page queued the song and listed it last, by its id.
        const long item = m_search.queue->RowCount() - 1;
        EXPECT_EQ(m_search.queue->RowAt(item).title.utf8_string(), title);
        Load load;
        load.entry = m_catalogue->Find(title);
        m_pending[m_search.queue->RowAt(item).id] = load;
        return true;
    }

    // Now and then, between two double-clicks: a cancel, a delete, a play.
    void Meddle()
    {
        RunEventLoopFor(Between(0, 40));
        if (Chance(12))
            CancelSomeLoad(Chance(75) ? wxID_YES : wxID_NO);
        if (Chance(8))
            DeleteSomeSong();
        if (Chance(8))
            PlaySomeSong();
    }

    void CancelSomeLoad(int answer)
    {
        LoaderPanel* loader = Chance(50) ? m_search.loader1 : m_search.loader2;
        if (loader->IsBusy())
            AskToCancel(loader, answer);
    }

    void AskToCancel(LoaderPanel* loader, int answer)
    {
        const SongId song = loader->GetSong();
        m_dialogs.cancelAnswer = answer;
        Click(loader->GetCancelButton());
        if (answer == wxID_YES && m_pending.count(song))
            m_pending[song].cancelAsked = true;
    }

    void DeleteSomeSong()
    {
        CollectEnds();  // the complete songs in the playlist have ended their loads
        SongListView* list = m_player->GetList();
        std::vector<int> complete;  // the rows of songs no longer arriving
        for (int row = 0; row < list->RowCount(); ++row)
            if (!list->RowAt(row).arriving)
                complete.push_back(row);
        if (complete.empty())
            return;
        const long item = complete[size_t(Between(0, int(complete.size()) - 1))];
        const auto song = list->RowAt(int(item)).id;
        list->SelectRow(int(item));
        Click(m_player->FindWindow(wxID_DELETE));
        auto kept = m_kept.find(song);
        ASSERT_NE(kept, m_kept.end()) << "a playlist song that no finished load made";
        m_done[kept->second].deleted = true;
        m_kept.erase(kept);
    }

    void PlaySomeSong()
    {
        SongListView* list = m_player->GetList();
        if (list->RowCount() == 0)
            return;
        const long item = Between(0, list->RowCount() - 1);
        list->SelectRow(int(item));
        ActivatePlaylistItem(list, item);
    }


    // Every 100 ms: cancels loads and searches that the service left hanging.
    void Watch()
    {
        if (m_closing)
            return;
        for (LoaderPanel* loader : {m_search.loader1, m_search.loader2}) {
            Watched& w = loader == m_search.loader1 ? m_watch1 : m_watch2;
            if (!loader->IsBusy() || loader->GetSong() != w.song) {
                w.song = loader->GetSong();
                w.since.Start();
            } else if (w.since.Time() > kStallMs) {
                w.since.Start();
                AskToCancel(loader, wxID_YES);
            }
        }
        if (m_search.page->IsSearching() && !m_searchCancelSent && m_searchClock.Time() > kSearchStallMs) {
            if (SearchProgressDialog* dialog = ShownProgressDialog()) {
                PressEscape(dialog);  // works like "Annuler"
                m_searchCancelSent = true;
            }
        }
    }

    // --- what the program does ---------------------------------------------

    // Moves the loads that have ended from pending to done, in the order the
    // queue told their ends.
    void CollectEnds()
    {
        std::vector<SongId> ended;
        for (const auto& [song, load] : m_pending)
            if (m_ends.Of(song).end != End::None)
                ended.push_back(song);
        for (SongId song : ended) {
            Load load = m_pending[song];
            m_pending.erase(song);
            const EndListener::Ended end = m_ends.Of(song);
            load.end = end.end;
            if (load.end == End::Finished) {
                load.bytesRight = load.entry && end.bytes == load.entry->bytes;
                m_kept[song] = m_done.size();
            }
            load.song = song;
            m_done.push_back(load);
        }
    }

    // --- helpers -------------------------------------------------------------

    bool Chance(int percent) { return Between(0, 99) < percent; }
    int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

    std::string Stuck() const
    {
        std::string text = "seed " + std::to_string(m_seed) + "; still running:";
        for (const auto& [song, load] : m_pending)
            text += "\n  " + (load.entry ? load.entry->title + " (" + load.entry->faults + ")" : "?");
        return text;
    }

    struct Watched
    {
        SongId song = 0;
        wxStopWatch since;
    };

    int m_loads = 0;
    unsigned m_seed = 0;
    std::mt19937 m_random;
    std::unique_ptr<FaultyCatalogue> m_catalogue;
    ScopedServiceHost m_host;  // put back after TearDown closed the window
    SoakDialogs m_dialogs;
    EndListener m_ends;

    MainFrame* m_frame = nullptr;
    SearchPageWindows m_search;
    PlayerPanel* m_player = nullptr;

    std::map<SongId, Load> m_pending;    // queued or running loads
    std::vector<Load> m_done;            // ended loads
    std::map<SongId, size_t> m_kept;     // finished loads still in the playlist -> m_done

    wxTimer m_watchdog;
    Watched m_watch1, m_watch2;
    wxStopWatch m_searchClock;
    bool m_searchCancelSent = false;
    int m_incompleteSearches = 0;  // ended by themselves saying a later page could not be read
    bool m_closing = false;
};

// The titles a summary names, in its order (without the reasons).
std::vector<wxString> SummaryTitles(const wxString& summary)
{
    std::vector<wxString> titles;
    const wxString head = "Il y a eu des avertissements :";
    const wxString line = "\nErreurs lors du chargement de : ";
    EXPECT_TRUE(summary.StartsWith(head)) << summary.utf8_string();
    wxString rest = summary.Mid(head.length());
    while (rest.StartsWith(line)) {
        rest = rest.Mid(line.length());
        const size_t next = rest.find(line);
        // Each line ends with its reason in parentheses.
        const wxString named = rest.substr(0, next);
        const size_t reason = named.rfind(" (");
        EXPECT_TRUE(reason != wxString::npos && named.EndsWith(")") && reason + 3 < named.length())
            << "no reason: " << named.utf8_string();
        titles.push_back(named.substr(0, reason));
        rest = next == wxString::npos ? wxString() : rest.substr(next);
    }
    EXPECT_TRUE(rest.empty()) << "left over in a summary: " << rest.utf8_string();
    return titles;
}

}  // namespace

TEST_F(Soak, SearchesAndLoadsAgainstAMisbehavingService)
{
    wxStopWatch clock;
    int queued = 0;
    for (int n = 0; queued < m_loads && n < 10 * kSearches; ++n) {
        Search(n % kSearches);
        queued += QueueFromResults(std::min(m_loads - queued, Between(3, 10)));
    }
    ASSERT_EQ(queued, m_loads) << "the searches listed too few entries";

    // Every load ends: the stalled ones through the watchdog's cancels.
    ASSERT_TRUE(WaitFor(
        [&] {
            CollectEnds();
            return m_search.LoadsIdle() && m_pending.empty();
        },
        60000 + 200 * m_loads))
        << Stuck();
    RunEventLoopFor(200);

    int finished = 0, failed = 0, cancelled = 0;
    for (const Load& load : m_done) {
        ASSERT_NE(load.entry, nullptr);
        const std::string what = load.entry->title + " (" + load.entry->faults + ") " + Name(load.end);
        if (load.end == End::Finished) {
            ++finished;
            EXPECT_TRUE(load.bytesRight) << what << ": not the bytes served";
        }
        failed += load.end == End::Failed;
        cancelled += load.end == End::Cancelled;
        if (load.cancelAsked)
            continue;  // a cancel may or may not have come in time
        EXPECT_NE(load.end, End::Cancelled) << what << ": cancelled without being asked";
        switch (load.entry->outcome) {
        case CatalogueEntry::Outcome::Finished: EXPECT_EQ(load.end, End::Finished) << what; break;
        case CatalogueEntry::Outcome::Failed: EXPECT_EQ(load.end, End::Failed) << what; break;
        case CatalogueEntry::Outcome::Stalls: ADD_FAILURE() << what << ": a stalled load ended by itself"; break;
        case CatalogueEntry::Outcome::FinishedOrFailed:
            EXPECT_TRUE(load.end == End::Finished || load.end == End::Failed) << what;
            break;
        }
    }
    EXPECT_EQ(m_done.size(), size_t(m_loads));

    // Every failure named in a batch summary, each once, in order.
    std::vector<wxString> summarised;
    for (const wxString& summary : m_dialogs.summaries)
        for (const wxString& title : SummaryTitles(summary))
            summarised.push_back(title);
    EXPECT_EQ(summarised, m_ends.FailedTitles());

    // The playlist holds every finished song not deleted since, with its bytes.
    SongListView* list = m_player->GetList();
    EXPECT_EQ(size_t(list->RowCount()), m_kept.size());
    const LoadQueue& queue = m_frame->GetLoadQueue();
    for (long item = 0; item < list->RowCount(); ++item) {
        const auto song = list->RowAt(int(item)).id;
        auto kept = m_kept.find(song);
        ASSERT_NE(kept, m_kept.end()) << "playlist item " << item << " is no finished load";
        const CatalogueEntry* entry = m_done[kept->second].entry;
        const SongRecord* record = queue.Find(song);
        ASSERT_NE(record, nullptr) << entry->title;
        EXPECT_EQ(Bytes(*record), entry->bytes) << entry->title;
    }
    // Failed, cancelled and deleted records are gone from the queue.
    for (const Load& load : m_done) {
        if (load.end != End::Finished || load.deleted) {
            EXPECT_EQ(queue.Find(load.song), nullptr);
        }
    }
    EXPECT_EQ(queue.LoadingCount() + queue.WaitingCount(), 0);

    // Close the window while loads still run, some of them stalled.
    m_closing = true;
    int stalled = 0;
    for (const CatalogueEntry& entry : m_catalogue->Entries())
        if (entry.outcome == CatalogueEntry::Outcome::Stalls && stalled < 3) {
            m_search.page->QueueEntry(wxString::FromUTF8(entry.title), entry.id);
            ++stalled;
        }
    for (int i = 0; i < 3; ++i) {
        const CatalogueEntry& entry = m_catalogue->Entries()[static_cast<size_t>(i)];
        m_search.page->QueueEntry(wxString::FromUTF8(entry.title), entry.id);
    }
    RunEventLoopFor(Between(0, 300));
    wxWeakRef<wxWindow> frame(m_frame);
    wxStopWatch closing;
    m_frame->GetLoadQueue().RemoveListener(&m_ends);
    m_frame->Close();
    EXPECT_TRUE(WaitFor([&] { return !frame; }, 10000)) << "the window did not close";
    m_frame = nullptr;
    EXPECT_TRUE(WaitFor([&] { return m_catalogue->Server().OpenConnections() == 0; }, 5000))
        << "connections left open after the window closed";

    RecordProperty("loads", m_loads);
    RecordProperty("finished", finished);
    RecordProperty("failed", failed);
    RecordProperty("cancelled", cancelled);
    RecordProperty("summaries", static_cast<int>(m_dialogs.summaries.size()));
    RecordProperty("seconds", static_cast<int>(clock.Time() / 1000));
    RecordProperty("incomplete_searches", m_incompleteSearches);
    std::printf("soak: %d loads (%d finished, %d failed, %d cancelled), %zu summaries, %d empty searches, "
                "%d incomplete searches, closed in %ld ms; %ld s in all (seed %u)\n",
                m_loads, finished, failed, cancelled, m_dialogs.summaries.size(), m_dialogs.nothingFound,
                m_incompleteSearches, closing.Time(), clock.Time() / 1000, m_seed);
}
