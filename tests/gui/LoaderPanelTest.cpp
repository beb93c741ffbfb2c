// The loader panel on a real window, showing a load queue's first loader:
// what it shows of a load, the cancel question and its answer, and the
// loads stopping with the window that owns the queue.
#include "GuiTestSupport.h"
#include "LoaderTestRig.h"
#include "TabOrder.h"
#include "gui/LoaderPanel.h"
#include "loading/LoadQueue.h"
#include "model/SongRecord.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/stopwatch.h>

#include <algorithm>

namespace {

using Events = std::vector<std::string>;

TestResponse File(size_t size, size_t dripBytes = 0, int dripMs = 0)
{
    TestResponse file;
    file.dripBytes = dripBytes;
    file.dripIntervalMs = dripMs;
    return file.Body(std::string(size, 'm'));
}

// A download that takes a few seconds, to act on while it runs.
TestResponse SlowFile()
{
    return File(200 * 1000, 1000, 15);
}

void ClickCancel(LoaderPanel* panel)
{
    wxButton* button = panel->GetCancelButton();
    ASSERT_TRUE(button->IsEnabled());
    Click(button);
}

bool Downloading(LoaderTestRig& rig)
{
    return WaitFor([&] { return !rig.Events().empty() && rig.GaugeUpdates() > 2; });
}

}  // namespace

TEST(LoaderPanelTest, IdlePanel)
{
    LoaderTestRig rig;
    LoaderPanel* panel = rig.panel;
    EXPECT_FALSE(panel->IsBusy());
    EXPECT_EQ(panel->GetSong(), 0u);
    EXPECT_FALSE(panel->GetCancelButton()->IsEnabled());
    EXPECT_EQ(panel->GetGauge()->GetValue(), 0);
    EXPECT_TRUE(panel->GetTitleLine()->GetLabel().empty());
    EXPECT_TRUE(panel->GetStatusLine()->GetLabel().empty());
    // Clicking the disabled button's handler does nothing without a load.
    Click(panel->GetCancelButton());
}

TEST(LoaderPanelTest, ShowsItsLoaderAtWorkAndNothingOnceTheLoadHasEnded)
{
    LoaderTestRig rig;
    LoaderPanel* panel = rig.panel;
    rig.ServeEntry("a", "Tom & Jerry", "files/a.mp3", SlowFile());
    rig.ServeEntry("b", "Other", "files/b.mp3", File(500));

    const SongId first = rig.Load("a", "Tom & Jerry");
    ASSERT_TRUE(WaitFor([&] { return panel->IsBusy(); }));
    EXPECT_EQ(panel->GetSong(), first);
    EXPECT_EQ(panel->GetTitleLine()->GetLabelText(), "Tom & Jerry");
    EXPECT_TRUE(panel->GetCancelButton()->IsEnabled());
    ASSERT_TRUE(Downloading(rig));
    EXPECT_GT(panel->GetGauge()->GetValue(), 0);
    ASSERT_TRUE(rig.WaitForEnd());
    EXPECT_EQ(rig.Events(), (Events{"found", "finished"}));

    // Ended: shown as idle; the song is the queue's.
    EXPECT_FALSE(panel->IsBusy());
    EXPECT_EQ(panel->GetSong(), 0u);
    EXPECT_TRUE(panel->GetTitleLine()->GetLabel().empty());
    EXPECT_TRUE(panel->GetStatusLine()->GetLabel().empty());
    EXPECT_EQ(panel->GetGauge()->GetValue(), 0);
    EXPECT_FALSE(panel->GetCancelButton()->IsEnabled());
    ASSERT_NE(rig.Loaded(first), nullptr);
    EXPECT_EQ(rig.Loaded(first)->bytes->Size(), 200u * 1000);

    // The next load shows the same way.
    rig.ClearEvents();
    const SongId second = rig.Load("b", "Other");
    ASSERT_TRUE(rig.WaitForEnd());
    EXPECT_EQ(rig.Events(), (Events{"found", "finished"}));
    EXPECT_NE(rig.Loaded(second), nullptr);
}

TEST(LoaderPanelTest, CancelAnsweredNoLetsTheDownloadGoOn)
{
    LoaderTestRig rig;
    rig.ServeEntry("a", "Song", "files/a.mp3", SlowFile());
    const SongId song = rig.Load("a", "Song");
    ASSERT_TRUE(Downloading(rig));

    DialogAnswerer answerer([] { return wxID_NO; });
    ClickCancel(rig.panel);
    ASSERT_EQ(answerer.messages.size(), 1u);
    EXPECT_EQ(answerer.messages[0], wxString(L"Arrêter la récupération du fichier :\nSong ?"));
    EXPECT_EQ(answerer.captions[0], "Annuler");

    ASSERT_TRUE(rig.WaitForEnd());
    EXPECT_EQ(rig.Events(), (Events{"found", "finished"}));
    ASSERT_NE(rig.Loaded(song), nullptr);
    EXPECT_EQ(rig.Loaded(song)->bytes->Size(), 200u * 1000);
}

TEST(LoaderPanelTest, AnAnswerAfterALongWhileStillLetsTheDownloadGoOn)
{
    // The server breaks the connection while the question is open (the
    // held loader reads nothing meanwhile): the download goes on from the
    // first missing byte once the answer comes.
    LoaderTestRig rig;
    TestResponse file = SlowFile();
    file.closeAfterBytes = 60000;
    file.faultyAnswers = 1;
    file.honourRanges = true;
    rig.ServeEntry("a", "Song", "files/a.mp3", file);
    const SongId song = rig.Load("a", "Song");
    ASSERT_TRUE(Downloading(rig));

    bool closedMeanwhile = false;
    DialogAnswerer answerer([&] {
        // Answered once the server has sent its part and closed.
        closedMeanwhile = rig.server.WaitUntil([&] { return rig.server.OpenConnections() == 0; }, 10000);
        return wxID_NO;
    });
    ClickCancel(rig.panel);
    EXPECT_TRUE(closedMeanwhile);
    ASSERT_TRUE(rig.WaitForEnd());
    EXPECT_EQ(rig.Events(), (Events{"found", "finished"}));
    ASSERT_NE(rig.Loaded(song), nullptr);
    EXPECT_EQ(rig.Loaded(song)->bytes->Size(), 200u * 1000);
    EXPECT_EQ(rig.server.Ranges().back(), "bytes=60000-");
    const std::vector<wxString>& texts = rig.StatusTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), wxString(L"Reprise du téléchargement...")), texts.end());
}

TEST(LoaderPanelTest, CancelAnsweredYesEndsTheLoadWhereverItIs)
{
    const struct {
        const char* what;
        std::function<void(LoaderTestRig&)> serve;
        std::function<bool(LoaderTestRig&)> ready;
        Events events;
    } cases[] = {
        {"while the entry page is awaited",
         [](LoaderTestRig& r) {
             TestResponse silent;
             silent.silenceBeforeHeadersMs = -1;
             r.server.Serve("/open/a", silent);
         },
         [](LoaderTestRig& r) { return r.server.WaitUntil([&] { return r.server.RequestCount() == 1; }); },
         {"cancelled"}},
        {"while the playlist trickles in",
         [](LoaderTestRig& r) {
             r.ServeEntry("a", "Song", "files/a.mp3", File(10));
             TestResponse slow;
             slow.dripBytes = 1;
             slow.dripIntervalMs = 200;
             r.server.Serve("/r/a/sounds/playlist.php", slow.Body(std::string(100, ' ')));
         },
         [](LoaderTestRig& r) { return r.server.WaitUntil([&] { return r.server.RequestCount() == 2; }); },
         {"cancelled"}},
        {"while the file downloads", [](LoaderTestRig& r) { r.ServeEntry("a", "Song", "files/a.mp3", SlowFile()); },
         [](LoaderTestRig& r) { return Downloading(r); }, {"found", "cancelled"}},
        {"while the file server has stopped answering",
         [](LoaderTestRig& r) {
             TestResponse stalled = File(100000);
             stalled.closeAfterBytes = 30000;
             stalled.stallInsteadOfClose = true;
             r.ServeEntry("a", "Song", "files/a.mp3", stalled);
         },
         [](LoaderTestRig& r) {
             // 29%: the whole blocks of the 30% sent
             return WaitFor([&] { return r.panel->GetGauge()->GetValue() >= 29; });
         },
         {"found", "cancelled"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoaderTestRig rig;
        c.serve(rig);
        rig.Load("a", "Song");
        ASSERT_TRUE(WaitFor([&] { return rig.panel->IsBusy(); }));
        ASSERT_TRUE(c.ready(rig));
        {
            DialogAnswerer answerer([] { return wxID_YES; });
            ClickCancel(rig.panel);
            ASSERT_EQ(answerer.messages.size(), 1u);
        }
        // Nothing changes until the queue tells the end.
        EXPECT_TRUE(rig.panel->IsBusy());
        wxStopWatch clock;
        ASSERT_TRUE(rig.WaitForEnd(5000));
        EXPECT_LT(clock.Time(), 2000);
        EXPECT_EQ(rig.Events(), c.events);
        EXPECT_TRUE(rig.panel->GetTitleLine()->GetLabel().empty());
        EXPECT_FALSE(rig.panel->GetCancelButton()->IsEnabled());
    }
}

TEST(LoaderPanelTest, AnswerToALoadThatEndedMeanwhileChangesNothing)
{
    LoaderTestRig rig;
    // The entry page answers late, with a failure: the load ends while the
    // question is open.
    TestResponse late;
    late.status = 404;
    late.silenceBeforeHeadersMs = 300;
    rig.server.Serve("/open/a", late);
    rig.ServeEntry("b", "Next", "files/b.mp3", SlowFile());
    rig.Load("a", "Song");
    ASSERT_TRUE(WaitFor([&] { return rig.panel->IsBusy(); }));
    ASSERT_TRUE(rig.server.WaitUntil([&] { return rig.server.RequestCount() == 1; }));

    bool endedDuringQuestion = false;
    Events firstEvents;
    SongId next = 0;
    bool nextShown = false;
    DialogAnswerer answerer([&] {
        // While the question is open: the first load fails, and the next
        // song queued goes to the same loader.
        endedDuringQuestion = rig.WaitForEnd(5000);
        firstEvents = rig.Events();
        rig.ClearEvents();
        next = rig.Load("b", "Next");
        nextShown = WaitFor([&] { return rig.panel->GetSong() == next; });
        return wxID_YES;
    });
    ClickCancel(rig.panel);
    ASSERT_TRUE(endedDuringQuestion);
    ASSERT_TRUE(nextShown);
    EXPECT_EQ(firstEvents, Events{"failed"});

    // The "yes" was about the first load: the next one runs to its end.
    EXPECT_TRUE(rig.panel->IsBusy());
    ASSERT_TRUE(rig.WaitForEnd(10000));
    EXPECT_EQ(rig.Events(), (Events{"found", "finished"}));
    EXPECT_NE(rig.Loaded(next), nullptr);
}

TEST(LoaderPanelTest, ClosingTheWindowStopsSilentLoadsAtOnce)
{
    LoaderTestRig rig;
    TestResponse silent;
    silent.silenceBeforeHeadersMs = -1;
    rig.server.Serve("/open/a", silent);
    TestResponse stalled = File(1 << 20);
    stalled.closeAfterBytes = 100000;
    stalled.stallInsteadOfClose = true;
    rig.ServeEntry("b", "Song", "files/b.mp3", stalled);

    // A second panel in the same window, for the second loader.
    auto* other = new LoaderPanel(rig.frame, wxID_ANY, L"Chargement fichier (thread 2) : ", rig.frame->Queue());
    rig.frame->AddPanel(other);
    rig.Load("a", "Song");
    rig.Load("b", "Song");
    // The stalled download has come to a halt at about 9%.
    ASSERT_TRUE(WaitFor([&] { return other->GetGauge()->GetValue() == 100000 * 100 / (1 << 20); }));
    ASSERT_EQ(rig.server.OpenConnections(), 2);
    // While they load, each "Annuler" is there for the keyboard too.
    ExpectReachableWithTab(rig.frame, {rig.panel->GetCancelButton(), other->GetCancelButton()});

    wxStopWatch clock;
    DestroyAndWait(rig.frame);
    rig.frame = nullptr;
    EXPECT_LT(clock.Time(), 2000);
    // Both loaders are gone with the queue: their connections are closed.
    EXPECT_TRUE(rig.server.WaitUntil([&] { return rig.server.OpenConnections() == 0; }, 3000));
}
