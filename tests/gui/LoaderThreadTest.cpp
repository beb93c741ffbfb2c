// The loader thread's work as its panel sees it: the two requests, the
// entry choice, the download, and the events and progress it posts.
#include "GuiTestSupport.h"
#include "LoaderTestRig.h"
#include "gui/LoaderPanel.h"
#include "model/SongRecord.h"

#include <gtest/gtest.h>
#include <wx/gauge.h>
#include <wx/regex.h>
#include <wx/stattext.h>
#include <wx/stopwatch.h>

#include <algorithm>
#include <functional>

namespace {

using Events = std::vector<std::string>;

std::string Bytes(size_t count)
{
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte
    // 256 is (1792 + 1) & 0xFF = 1. A block stored at the wrong place is then likely to show when
    // contents are compared, which a constant fill would hide.
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

TestResponse File(size_t size)
{
    TestResponse file;
    file.contentType = "audio/mpeg";
    return file.Body(Bytes(size));
}

TestResponse Status(int status)
{
    TestResponse response;
    response.status = status;
    return response;
}

TestResponse Redirect(const std::string& location)
{
    TestResponse response = Status(302);
    // The header line brings its own CRLF. The location may be a bare path, which the loader has
    // to resolve against the address it asked for.
    response.extraHeaders = "Location: " + location + "\r\n";
    return response;
}

}  // namespace

// Runs one load per row, each with its own rig, and checks the events, the bytes and the reason
// shown. The events tell how far a load came: a failure on the entry page or in the playlist gives
// "failed" alone, while one after the title was matched gives "found" and then "failed".
TEST(LoaderThreadTest, EventSequences)
{
    const struct {
        const char* what;
        const char* id;
        std::function<void(LoaderTestRig&)> serve;
        Events events;
        size_t bytes;        // of a finished load
        const char* reason;  // of a failed one, as the user reads it
    } cases[] = {
        {"a whole file", "s1", [](LoaderTestRig& r) { r.ServeEntry("s1", "Song", "files/song.mp3", File(300000)); },
         {"found", "finished"}, 300000, ""},
        {"a file shorter than one block", "s2",
         [](LoaderTestRig& r) { r.ServeEntry("s2", "Song", "files/song.mp3", File(100)); }, {"found", "finished"}, 100,
         ""},
        {"a file with no announced size", "s3",
         [](LoaderTestRig& r) {
             // With no length sent there is no total to work out a percentage from, yet the load
             // must still finish with all 5000 bytes.
             TestResponse file = File(5000);
             file.sendLength = false;
             r.ServeEntry("s3", "Song", "files/song.mp3", file);
         },
         {"found", "finished"}, 5000, ""},
        {"an absolute path", "s4",
         [](LoaderTestRig& r) {
             // The path is a full URL, so ServeEntry serves no file for it and the empty response
             // is unused; the next line puts the file in place.
             r.ServeEntry("s4", "Song", r.server.Url("/cdn/song.mp3"), {});
             r.server.Serve("/cdn/song.mp3", File(1000));
         },
         {"found", "finished"}, 1000, ""},
        {"no entry page", "s5", [](LoaderTestRig&) {}, {"failed"}, 0, u8"réponse 404"},
        {"an entry page without its markers", "s6",
         [](LoaderTestRig& r) { r.server.Serve("/open/s6", "<html>Plus rien ici</html>"); }, {"failed"}, 0,
         u8"page de l'entrée illisible"},
        {"no playlist", "s7",
         [](LoaderTestRig& r) {
             r.ServeEntry("s7", "Song", "files/song.mp3", File(10));
             // This must follow ServeEntry, whose working playlist at the same path it replaces.
             r.server.Serve("/r/s7/sounds/playlist.php", Status(404));
         },
         {"failed"}, 0, u8"réponse 404"},
        {"no entry with the title", "s8",
         [](LoaderTestRig& r) { r.ServeEntry("s8", "Autre chose", "files/other.mp3", File(10)); }, {"failed"}, 0,
         "aucune piste de ce titre"},
        {"a malformed file URL", "s9", [](LoaderTestRig& r) { r.ServeEntry("s9", "Song", "sounds/http://", {}); },
         {"found", "failed"}, 0, "adresse invalide"},
        {"a missing file", "s10", [](LoaderTestRig& r) { r.ServeEntry("s10", "Song", "files/song.mp3", Status(404)); },
         {"found", "failed"}, 0, u8"réponse 404"},
        {"a refused file server", "s11",
         [](LoaderTestRig& r) { r.ServeEntry("s11", "Song", TestHttpServer::ClosedUrl("/song.mp3"), {}); },
         {"found", "failed"}, 0, "serveur injoignable"},
        {"a download cut short of its announced size, every time", "s12",
         [](LoaderTestRig& r) {
             TestResponse file = File(20000);
             // Unlike the next row, no limit is set on the faulty answers, so trying again cannot
             // complete the file and the load has to give up.
             file.closeAfterBytes = 7000;
             r.ServeEntry("s12", "Song", "files/song.mp3", file);
         },
         {"found", "failed"}, 0, "transfert interrompu"},
        {"a download cut short once", "s13",
         [](LoaderTestRig& r) {
             TestResponse file = File(20000);
             file.closeAfterBytes = 7000;
             // Only the first answer stops at 7000 bytes. As ranges are honoured, the loader can
             // ask for the remaining 13000, and the joined parts must equal the whole pattern.
             file.faultyAnswers = 1;
             file.honourRanges = true;
             r.ServeEntry("s13", "Song", "files/song.mp3", file);
         },
         {"found", "finished"}, 20000, ""},
        {"a file behind a redirect loop", "s14",
         [](LoaderTestRig& r) {
             // The file's own path redirects to itself, so following it never reaches a body.
             r.ServeEntry("s14", "Song", "files/song.mp3", Redirect("/r/s14/files/song.mp3"));
         },
         {"found", "failed"}, 0, "boucle de redirections"},
        {"a song announced past 1 GiB", "s15",
         [](LoaderTestRig& r) {
             TestResponse file = File(1000);
             // One byte over the limit: 1073741825. Only 1000 bytes are there to send, so the
             // refusal has to come from the announced length and not from counting what arrives.
             file.announcedLength = (1LL << 30) + 1;
             r.ServeEntry("s15", "Song", "files/song.mp3", file);
         },
         {"found", "failed"}, 0, "fichier trop volumineux"},
        // The words the program's design uses for a failed or cancelled
        // fetch, sent as a page, are a page without what the load needs.
        {"an entry page that reads _LWP_CANCELLED_", "s16",
         [](LoaderTestRig& r) { r.server.Serve("/open/s16", "_LWP_CANCELLED_"); }, {"failed"}, 0,
         u8"page de l'entrée illisible"},
        {"a playlist that reads _LWP_CANCELLED_", "s17",
         [](LoaderTestRig& r) {
             r.ServeEntry("s17", "Song", "files/song.mp3", File(10));
             // Replaces the playlist only. The entry page still works, so the failure is a title
             // that was not matched, not an unreadable page.
             r.server.Serve("/r/s17/sounds/playlist.php", "_LWP_CANCELLED_");
         },
         {"failed"}, 0, "aucune piste de ce titre"},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoaderTestRig rig;
        c.serve(rig);
        SongRecord* song = rig.NewRecord(c.id, "Song");
        ASSERT_TRUE(rig.panel->Load(song));
        ASSERT_TRUE(rig.WaitForEnd());
        EXPECT_EQ(rig.Events(), c.events);
        // The panel keeps EVT_LOADER_FOUND; the end event rises.
        EXPECT_EQ(rig.frame->risen, Events{c.events.back()});
        // Rows that finish have an empty reason, which also checks that no failure was reported
        // for them.
        EXPECT_EQ(rig.FailureReason(), wxString::FromUTF8(c.reason));
        if (c.events.back() == "finished") {
            EXPECT_EQ(song->GetState(), Loaded);
            // The length is asserted first, so a short or long result stops the row here with two
            // numbers instead of a dump of differing bytes.
            ASSERT_EQ(song->data.GetDataLen(), c.bytes);
            EXPECT_EQ(Bytes(*song), Bytes(c.bytes));
        } else {
            // A failed load leaves the record in the state it had while loading; nothing puts it
            // back.
            EXPECT_EQ(song->GetState(), Loading);
        }
    }
}

TEST(LoaderThreadTest, ALoadUsesOneConnectionAndKeepsWhereItsBytesCameFrom)
{
    LoaderTestRig rig;
    // Without this the server could end the connection after an answer, and the single connection
    // expected below would say nothing about the loader.
    rig.server.KeepConnectionsOpen();
    rig.ServeEntry("m", "Song", "files/song.mp3", Redirect("/cdn/moved/song.mp3"));
    rig.server.Serve("/cdn/moved/song.mp3", File(50000));
    SongRecord* song = rig.NewRecord("m", "Song");
    ASSERT_TRUE(rig.panel->Load(song));
    ASSERT_TRUE(rig.WaitForEnd());
    EXPECT_EQ(rig.Events(), (Events{"found", "finished"}));
    EXPECT_EQ(Bytes(*song), Bytes(50000));
    // "Infos" names the folder the song really came from.
    EXPECT_EQ(song->url, wxString::FromUTF8(rig.server.Url("/cdn/moved/song.mp3")));
    // Four requests: the entry page, the playlist, the file's path that redirects, and the place
    // it redirects to. All are on the same host, so one connection can serve them.
    EXPECT_EQ(rig.server.RequestCount(), 4u);
    EXPECT_EQ(rig.server.ConnectionCount(), 1);
}

TEST(LoaderThreadTest, ABrokenDownloadSaysItResumes)
{
    LoaderTestRig rig;
    TestResponse file = File(400000);
    file.closeAfterBytes = 100000;
    // Two answers in a row are broken off by a reset, so the loader has to resume more than once
    // before an answer is allowed to run to its end.
    file.faultyAnswers = 2;
    file.resetInsteadOfClose = true;
    file.honourRanges = true;
    rig.ServeEntry("r", "Song", "files/song.mp3", file);
    SongRecord* song = rig.NewRecord("r", "Song");
    ASSERT_TRUE(rig.panel->Load(song));
    ASSERT_TRUE(rig.WaitForEnd());
    EXPECT_EQ(rig.Events(), (Events{"found", "finished"}));
    EXPECT_EQ(Bytes(*song), Bytes(400000));
    const std::vector<wxString>& texts = rig.StatusTexts();
    // Searched for anywhere in the list, since its position depends on which other status texts
    // came before the break.
    EXPECT_NE(std::find(texts.begin(), texts.end(), wxString(L"Reprise du téléchargement...")), texts.end());
}

TEST(LoaderThreadTest, RequestsTheEntryThenItsPlaylistThenTheFile)
{
    LoaderTestRig rig;
    // The identifier and title carry accents: the request goes out with
    // Latin-1 escapes, and the title is matched in the UTF-8 playlist.
    rig.server.Serve("/open/caf%e9", "<a href=\"javascript:openRadio('" + rig.BaseUrl("e1") + "?autoplay=')\">");
    // ServeEntry is not used because here the id in the entry page's path differs from the one in
    // the base URL. The literal is UTF-8, where "é" is two bytes, while the request paths carry it
    // as the single Latin-1 escape %e9.
    rig.server.Serve("/r/e1/sounds/playlist.php",
                     u8"<t title=\"Intro\" path=\"a.mp3\"/><t title=\"Été indien\" path=\"files/été.mp3\"/>");
    rig.server.Serve("/r/e1/files/%e9t%e9.mp3", File(2000));

    SongRecord* song = rig.NewRecord(L"café", L"Été indien");
    ASSERT_TRUE(rig.panel->Load(song));
    // The record is already marked as loading when the call returns, before any wait lets the
    // window handle events.
    EXPECT_EQ(song->GetState(), Loading);
    ASSERT_TRUE(rig.WaitForEnd());
    EXPECT_EQ(rig.Events(), (Events{"found", "finished"}));
    // Comparing the whole list checks the order and also that no request was repeated or added.
    EXPECT_EQ(rig.server.Requests(),
              (std::vector<std::string>{"/open/caf%e9", "/r/e1/sounds/playlist.php", "/r/e1/files/%e9t%e9.mp3"}));
    // The record keeps the readable address with its accents, not the escaped form that was sent.
    EXPECT_EQ(song->url, wxString::FromUTF8(rig.BaseUrl("e1")) + L"files/été.mp3");
    EXPECT_EQ(song->data.GetDataLen(), 2000u);
}

TEST(LoaderThreadTest, ProgressReachesThePanelOnlyWhenItChanges)
{
    LoaderTestRig rig;
    // 8 MiB in one go: far more blocks than percentages.
    rig.ServeEntry("big", "Song", "files/big.mp3", File(8 << 20));
    SongRecord* song = rig.NewRecord("big", "Song");
    ASSERT_TRUE(rig.panel->Load(song));
    ASSERT_TRUE(rig.WaitForEnd(30000));
    ASSERT_EQ(rig.Events(), (Events{"found", "finished"}));
    EXPECT_EQ(song->data.GetDataLen(), size_t(8) << 20);
    EXPECT_GE(rig.GaugeUpdates(), 2);
    // Whole percentages from 0 to 100 are 101 values, so more updates than that would mean an
    // unchanged one was posted again.
    EXPECT_LE(rig.GaugeUpdates(), 101);
    // Asserted, not just expected, because the next lines index the first three texts.
    ASSERT_GE(rig.StatusTexts().size(), 3u);
    EXPECT_EQ(rig.StatusTexts()[0], wxString(L"Recherche du fichier : étape 1/2."));
    EXPECT_EQ(rig.StatusTexts()[1], wxString(L"Recherche du fichier : étape 2/2."));
    EXPECT_EQ(rig.StatusTexts()[2], wxString(L"Téléchargement du fichier."));
    // Whatever was shown, the panel is cleared at the end.
    EXPECT_TRUE(rig.panel->GetStatusLine()->GetLabel().empty());
    // The gauge ends at 0 and not 100, because the end of a load returns the panel to its idle
    // look.
    EXPECT_EQ(rig.panel->GetGauge()->GetValue(), 0);
}

TEST(LoaderThreadTest, SlowDownloadShowsItsSpeedAboutOnceASecond)
{
    LoaderTestRig rig;
    // Each piece is 0.8% of the 375000 bytes, small enough for the gauge to move in single steps.
    TestResponse file = File(3000 * 125);  // 125 pieces, 20 ms apart: about 2.5 s
    file.dripBytes = 3000;
    file.dripIntervalMs = 20;
    rig.ServeEntry("slow", "Song", "files/slow.mp3", file);
    SongRecord* song = rig.NewRecord("slow", "Song");
    // Started before the load, so the time measured covers at least the whole download and can
    // bound the number of speed texts.
    const wxStopWatch clock;
    ASSERT_TRUE(rig.panel->Load(song));

    wxString shownWhileLoading;
    // The label has to be caught while the load runs, since the panel clears it at the end. Each
    // check keeps the latest speed seen, and the wait stops once the end has been noted.
    ASSERT_TRUE(WaitFor(
        [&] {
            if (rig.panel->GetStatusLine()->GetLabel().StartsWith(L"Téléchargement à "))
                shownWhileLoading = rig.panel->GetStatusLine()->GetLabel();
            return rig.Ended();
        },
        20000));
    ASSERT_TRUE(rig.WaitForEnd());
    const long seconds = clock.Time() / 1000;  // about 2, more on a busy machine
    ASSERT_EQ(rig.Events(), (Events{"found", "finished"}));
    EXPECT_FALSE(shownWhileLoading.empty());

    std::vector<wxString> speeds;
    for (const wxString& text : rig.StatusTexts())
        if (text.StartsWith(L"Téléchargement à "))
            speeds.push_back(text);
    EXPECT_GE(speeds.size(), 1u);
    // The division above drops the fraction, so a run of 2.5 s counts as 2 and allows up to 4
    // texts. The bound grows with the measured time, so a slow machine does not fail the test.
    EXPECT_LE(speeds.size(), static_cast<size_t>(seconds) + 2);
    // Accepts a number with two decimals in Ko or Mo, such as "146.48 Ko/sec.", or a whole number
    // of octets, such as "900 octets/sec."; a fraction of an octet does not match.
    wxRegEx speed(L"^Téléchargement à [0-9]+(\\.[0-9]{2} (Ko|Mo)| octets)/sec\\.$");
    for (const wxString& text : speeds)
        EXPECT_TRUE(speed.Matches(text)) << text.utf8_string();
    // The gauge moved with the download, by whole percentages.
    EXPECT_GE(rig.GaugeUpdates(), 50);
    EXPECT_LE(rig.GaugeUpdates(), 101);
}
