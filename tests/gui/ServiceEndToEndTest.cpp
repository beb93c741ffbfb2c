// The program's own fetching, scraping and loading code against the real
// catalogue service (sonvyr-service on a free port): the result pages give
// the catalogue's entries page by page, the entry pages and playlists lead
// to the right files, and the load queue (shown on a loader panel) brings
// the very bytes served, over HTTP and over HTTPS.
#include "GuiTestSupport.h"
#include "LoaderTestRig.h"
#include "catalogue/EntryPage.h"
#include "catalogue/SearchText.h"
#include "catalogue/ServiceHost.h"
#include "gui/LoaderPanel.h"
#include "loading/LoadQueue.h"
#include "model/SongRecord.h"
#include "net/HttpSession.h"
#include "net/ModuleHttpLibrary.h"
#include "net/PageFetcher.h"
#include "service/Catalogue.h"
#include "service/Keywords.h"
#include "service/Pages.h"
#include "support/CatalogueService.h"
#include "support/EngineLength.h"
#include "support/FetchResultPrinter.h"
#include "support/TestCertificates.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <wx/frame.h>
#include <wx/stattext.h>

#include <memory>

namespace {

// The catalogue the service makes up: the tests know what it holds.
const sonvyr::Catalogue& Expected()
{
    static const sonvyr::Catalogue catalogue = sonvyr::GenerateCatalogue();
    return catalogue;
}

// A title as the service's pages write it (and the program lists it).
wxString PageTitle(const sonvyr::Entry& entry)
{
    return wxString::FromUTF8(sonvyr::EscapeHtml(entry.title));
}

const sonvyr::Entry& EntryById(const std::string& id)
{
    const sonvyr::Entry* entry = Expected().Find(id);
    EXPECT_NE(entry, nullptr) << id;
    return *entry;
}

class ServiceEndToEnd : public ::testing::Test
{
protected:
    void Use(const CatalogueService& service)
    {
        ASSERT_TRUE(service.IsRunning());
        SetServiceHostForTesting(wxString::FromUTF8(service.HostPort().c_str()));
    }

    // What the search run does with typed words: pages of 50 from 0 until
    // the last one (or no entries), every entry scraped.
    std::vector<ResultEntry> Search(const wxString& typed, int* pages)
    {
        const wxString keywords = NormalizeKeywords(typed);
        std::vector<ResultEntry> found;
        *pages = 0;
        for (int start = 0; *pages < 20; start += 50) {
            const FetchResult page = FetchPage(ModuleHttpLibrary(), BuildSearchUrl(start, keywords), nullptr);
            ++*pages;
            EXPECT_TRUE(page.IsPage()) << typed;
            for (const ResultEntry& entry : ScrapeResultsPage(page.text))
                found.push_back(entry);
            if (IsLastResultsPage(page.text) || found.empty())
                break;
        }
        return found;
    }

    // The entries the service should list for typed words: it receives the
    // normalised words as ISO-8859-1 escapes.
    std::vector<const sonvyr::Entry*> Matching(const wxString& typed)
    {
        const wxCharBuffer latin1 = NormalizeKeywords(typed).mb_str(wxConvISO8859_1);
        const std::string bytes(latin1.data(), latin1.length());
        return Expected().Search(sonvyr::SplitWords(sonvyr::NormalizeForSearch(sonvyr::DecodeRequestBytes(bytes))));
    }

private:
    ScopedServiceHost m_host;
};

// A load queue in a window of its own, its first loader on a panel.
struct LoaderWindow
{
    LoaderWindow()
    {
        frame = new LoaderTestFrame();
        panel = new LoaderPanel(frame, wxNewId(), L"Chargement fichier (thread 1) : ", frame->Queue());
        frame->AddPanel(panel);
        frame->Show();
    }
    ~LoaderWindow() { DestroyAndWait(frame); }

    // Queues the entry `id` titled `title`.
    SongId Start(const wxString& id, const wxString& title)
    {
        frame->events.clear();
        return frame->Queue().Enqueue(title, id);
    }
    // Waits for the end of the load (the only one), then gives the song if
    // it was loaded.
    SongRecord* WaitForSong(SongId song)
    {
        WaitFor([&] { return !frame->events.empty() && frame->events.back() != "found"; }, 30000);
        return frame->Queue().Find(song);
    }

    LoaderTestFrame* frame;
    LoaderPanel* panel;
};

// The bytes the service sends for a file URL; asked of a service without
// a speed limit on the same cache (and song length), so that they come at
// once.
std::string Served(const CatalogueService& service, const wxString& fileUrl)
{
    CatalogueService::Settings settings;
    settings.cacheDir = service.CacheDir();
    const std::string url = fileUrl.utf8_string();
    const std::string path = url.substr(service.BaseUrl().size());
    CatalogueService fast(settings);
    httplib::Client client(fast.BaseUrl());
    const auto reply = client.Get(path.c_str());
    EXPECT_TRUE(reply) << url;
    return reply ? reply->body : std::string();
}

// The length of a loaded song as the program's sound engine reads it, in ms;
// 0 when it refuses the bytes.
unsigned PlayableLengthMs(const SongRecord& record)
{
    const long length = EngineLengthMs(record.bytes);
    return length < 0 ? 0 : static_cast<unsigned>(length);
}

// Sessions trust the test authority while it lives.
struct TrustTestAuthority
{
    TrustTestAuthority() { ModuleHttpLibrary().TrustForTesting(GetTestCertificates().authority); }
    ~TrustTestAuthority() { ModuleHttpLibrary().TrustForTesting(""); }
};

}  // namespace

TEST_F(ServiceEndToEnd, ResultPagesGiveTheCatalogueEntriesPageByPage)
{
    CatalogueService service;
    Use(service);

    struct Case
    {
        wxString typed;
        int pages;
    } cases[] = {
        {L"Café Noir", 1},
        {L"Été 2006!", 1},   // travels as _t%e9_2006_
        {"Rock & Roll", 1},
        {"les", 2},
        {"   ", 6},          // three underscores: no words, the whole catalogue
        {"zzzz", 1},
    };
    for (const Case& c : cases) {
        int pages = 0;
        const std::vector<ResultEntry> found = Search(c.typed, &pages);
        const std::vector<const sonvyr::Entry*> expected = Matching(c.typed);
        EXPECT_EQ(pages, c.pages) << c.typed;
        ASSERT_EQ(found.size(), expected.size()) << c.typed;
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].entryId, wxString(expected[i]->id)) << c.typed;
            EXPECT_EQ(found[i].title, PageTitle(*expected[i])) << c.typed;
        }
    }
    EXPECT_EQ(Matching("   ").size(), 300u);

    // The unusual cases, as the program lists them.
    int pages = 0;
    std::vector<ResultEntry> found = Search(L"Café Noir", &pages);
    ASSERT_EQ(found.size(), 1u);  // the sponsored link to the same song is skipped
    EXPECT_EQ(found[0].title, wxString(L"Café noir"));
    EXPECT_EQ(found[0].entryId, "1004");
    found = Search("Rock & Roll", &pages);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].title, wxString(L"Rock &amp; Roll à Paris"));
    found = Search(L"Été 2006!", &pages);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].title, wxString(L"Été 2006"));
    found = Search(L"Noël", &pages);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].title, wxString(L"Noël à Montréal"));  // written after a line break

    found = Search("   ", &pages);
    for (const ResultEntry& entry : found)
        EXPECT_FALSE(entry.title.StartsWith(" ") || entry.title.StartsWith("\n")) << entry.title;
}

TEST_F(ServiceEndToEnd, EntryPagesAndPlaylistsLeadToTheFiles)
{
    CatalogueService service;
    Use(service);

    // Several tracks with the song not first; an absolute path; a quote;
    // an ampersand and an absolute path.
    for (const char* id : {"1004", "1058", "1112", "1220", "1002"}) {
        const sonvyr::Entry& entry = EntryById(id);
        const FetchResult page = FetchPage(ModuleHttpLibrary(), "http://" + ServiceHost() + "/open/" + id, nullptr);
        wxString base;
        ASSERT_TRUE(ExtractBaseUrl(page.text, base)) << id;
        EXPECT_EQ(base, wxString(service.BaseUrl() + "/radio/" + id + "/"));

        const FetchResult playlist = FetchPage(ModuleHttpLibrary(), base + PLAYLIST_NAME, nullptr);
        ASSERT_TRUE(playlist.IsPage());
        wxString path;
        ASSERT_EQ(ChoosePlaylistEntry(playlist.text, PageTitle(entry), path), EntryChoice::Chosen) << id;
        const wxString url = MakeFileUrl(base, path);
        EXPECT_EQ(url, entry.absolutePath ? wxString(service.BaseUrl() + "/media/" + id + ".mp3")
                                          : base + "sounds/" + id + ".mp3")
            << id;
        EXPECT_GT(Served(service, url).size(), 10000u) << id;
    }
}

TEST_F(ServiceEndToEnd, ALoaderPanelLoadsExactlyTheServedBytes)
{
    CatalogueService service;
    Use(service);
    LoaderWindow window;

    for (const char* id : {"1004", "1058"}) {
        const sonvyr::Entry& entry = EntryById(id);
        const SongRecord* record = window.WaitForSong(window.Start(id, PageTitle(entry)));
        ASSERT_NE(record, nullptr) << id;
        EXPECT_EQ(record->GetState(), SongState::Loaded) << id;
        const wxString expectedUrl = entry.absolutePath ? wxString(service.BaseUrl() + "/media/" + id + ".mp3")
                                                        : wxString(service.BaseUrl() + "/radio/" + id + "/sounds/" + id + ".mp3");
        EXPECT_EQ(record->FileUrl(), expectedUrl);
        const std::string served = Served(service, record->FileUrl());
        EXPECT_GT(served.size(), 10000u);
        EXPECT_TRUE(Bytes(*record) == served) << id << ": " << record->bytes->Size() << " bytes loaded, "
                                              << served.size() << " served";
        // A 3 s song, as the player will open it.
        EXPECT_NEAR(PlayableLengthMs(*record), 3000.0, 100.0) << id;
    }
}

TEST_F(ServiceEndToEnd, ASlowDownloadShowsItsSpeed)
{
    CatalogueService::Settings settings;
    settings.rate = 6000;      // a 3 s song (about 24 KB) takes about 4 s
    settings.songSeconds = 3;
    CatalogueService service(settings);
    Use(service);
    LoaderWindow window;

    const sonvyr::Entry& entry = EntryById("1031");  // "Été 2006"
    const SongId song = window.Start(entry.id, PageTitle(entry));

    wxStaticText* status = window.panel->GetStatusLine();
    EXPECT_TRUE(WaitFor([&] { return status->GetLabel().StartsWith(L"Téléchargement à "); }, 15000))
        << status->GetLabel();
    // 6000 bytes a second shows as kilobytes.
    EXPECT_TRUE(status->GetLabel().EndsWith(" Ko/sec.")) << status->GetLabel();
    EXPECT_TRUE(window.panel->IsBusy());

    const SongRecord* record = window.WaitForSong(song);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(Bytes(*record) == Served(service, record->FileUrl()));
}

TEST_F(ServiceEndToEnd, OverHttpsWithATestCertificate)
{
    const TestCertificates& certificates = GetTestCertificates();
    ASSERT_TRUE(certificates.ok);
    CatalogueService::Settings settings;
    settings.tlsCertificate = certificates.certificate;
    settings.tlsKey = certificates.key;
    CatalogueService service(settings);
    ASSERT_TRUE(service.IsRunning());
    SetServiceHostForTesting("https://" + service.HostPort());
    TrustTestAuthority trust;

    int pages = 0;
    const std::vector<ResultEntry> found = Search(L"été", &pages);
    EXPECT_EQ(found.size(), Matching(L"été").size());
    ASSERT_FALSE(found.empty());

    // A relative path and an absolute one: both lead to https addresses.
    LoaderWindow window;
    for (const char* id : {"1004", "1058"}) {
        const SongRecord* record = window.WaitForSong(window.Start(id, PageTitle(EntryById(id))));
        ASSERT_NE(record, nullptr) << id;
        EXPECT_TRUE(record->FileUrl().StartsWith("https://127.0.0.1:")) << record->FileUrl();
        EXPECT_TRUE(Bytes(*record) == Served(service, record->FileUrl())) << id;
    }
}

TEST_F(ServiceEndToEnd, ACertificateThatDoesNotVerifyIsRefused)
{
    const TestCertificates& certificates = GetTestCertificates();
    ASSERT_TRUE(certificates.ok);
    CatalogueService::Settings settings;
    settings.tlsCertificate = certificates.strangerCertificate;
    settings.tlsKey = certificates.strangerKey;
    CatalogueService service(settings);
    ASSERT_TRUE(service.IsRunning());
    SetServiceHostForTesting("https://" + service.HostPort());
    TrustTestAuthority trust;

    TransferResult outcome;
    EXPECT_EQ(FetchPage(ModuleHttpLibrary(), ServiceUrl("/search/0/ete"), nullptr, &outcome), FetchResult::Failure());
    EXPECT_EQ(DescribeTransferError(outcome.error, outcome.status), wxString(L"certificat refusé"));
}
