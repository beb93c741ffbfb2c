// Figures for the search: scraping time for a normal and a huge result page,
// and a ten-page search run by the real search page against the catalogue
// service (no rate limit), beside curl fetching the same ten pages.
// Needs a display: xvfb-run -a bench/search_bench
#include "catalogue/SearchText.h"
#include "catalogue/ServiceHost.h"
#include "gui/MainFrame.h"
#include "gui/SearchPanel.h"
#include "net/ModuleHttpLibrary.h"
#include "support/CatalogueService.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/timer.h>
#include <wx/filename.h>
#include <wx/listbox.h>
#include <wx/textctrl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Writes `entries` linked rows first, then rows without a link until the page holds at least
// `padTo` characters; 0 adds no padding. The scraper thus has to pass over filler to reach the
// pager at the end.
wxString ResultsPage(int entries, std::size_t padTo)
{
    wxString page = "<html><head><title>Sonvyr</title></head><body><table>\n";
    for (int i = 0; i < entries; ++i)
        page << "<tr><td><a href=\"/open/" << i << L"\">Chanson numéro " << i << "</a></td><td>Artiste</td></tr>\n";
    while (page.length() < padTo)
        page << L"<tr><td>publicité, texte de remplissage sans lien</td></tr>\n";
    return page + "</table><div class=\"pager\"><a href=\"#\">Next</a></div></body></html>";
}

void BenchScraping()
{
    const wxString small = ResultsPage(50, 0);
    // One scrape is too short to time well, so the total is shared out: 100 ms over 2000 rounds
    // would print as 50 us. `found` is divided the same way and shows the entries of one page.
    const int rounds = 2000;
    auto start = Clock::now();
    std::size_t found = 0;
    for (int i = 0; i < rounds; ++i)
        found += ScrapeResultsPage(small).size();
    std::printf("scrape a 50-entry page (%zu chars): %.1f us (%zu entries)\n", small.length(),
                MillisecondsSince(start) * 1000.0 / rounds, found / rounds);

    const wxString huge = ResultsPage(20000, 5 * 1024 * 1024);
    start = Clock::now();
    found = ScrapeResultsPage(huge).size();
    std::printf("scrape a 5 MB page (%zu chars): %.1f ms (%zu entries)\n", huge.length(), MillisecondsSince(start),
                found);
}

// A folder of 500 files the service lists as songs "song NNN" (they are
// never downloaded here, so their bytes do not matter).
std::string MakeMusicFolder()
{
    // This call creates an empty file to reserve a unique name, so the file has to go before a
    // folder can take that name.
    const wxString dir = wxFileName::CreateTempFileName("sonvyr-bench");
    wxRemoveFile(dir);
    wxFileName::Mkdir(dir, 0700);
    for (int i = 0; i < 500; ++i) {
        std::ofstream file((dir + wxString::Format("/song %03d.mp3", i)).fn_str(), std::ios::binary);
        file << "not really audio";
    }
    return dir.utf8_string();
}

// Counts matching lines, not matches: a line holding `needle` twice adds one. A file that cannot
// be opened gives 0.
int CountLines(const std::string& path, const std::string& needle)
{
    std::ifstream in(path);
    int count = 0;
    for (std::string line; std::getline(in, line);)
        count += line.find(needle) != std::string::npos;
    return count;
}

void BenchSearchRun()
{
    CatalogueService::Settings settings;
    settings.musicDir = MakeMusicFolder();
    // The log lies beside the music folder, not in it, so removing the folder at the end leaves it
    // and it needs its own removal.
    settings.logFile = settings.musicDir + ".log";
    CatalogueService service(settings);
    if (!service.IsRunning()) {
        std::printf("could not start sonvyr-service\n");
        return;
    }
    // Set before the window exists and the search starts, so that the run goes to this local
    // service.
    SetServiceHostForTesting(service.HostPort());

    auto* frame = new MainFrame();
    frame->Show();
    SearchPanel* page = frame->GetSearchPage();
    // ChangeValue sets the text without sending a text event, unlike SetValue.
    static_cast<wxTextCtrl*>(page->FindWindow(SearchPanel::ID_KEYWORDS))->ChangeValue("song");
    wxCommandEvent click(wxEVT_BUTTON, wxID_FIND);
    click.SetEventObject(page->FindWindow(wxID_FIND));

    auto start = Clock::now();
    page->FindWindow(wxID_FIND)->ProcessWindowEvent(click);  // starts the run on its thread
    {
        // The pages come to the GUI thread as queued events: serve them
        // until the run has ended.
        wxGUIEventLoop loop;
        // Declared after `loop`, so it is destroyed first and its handler cannot reach a loop that
        // is gone. The 1 ms period also limits how finely the end of the run is seen.
        wxTimer poll;
        poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (!page->IsSearching())
                loop.Exit();
        });
        poll.Start(1);
        loop.Run();
    }
    const double programMs = MillisecondsSince(start);
    const unsigned listed = static_cast<wxListBox*>(page->FindWindow(SearchPanel::ID_RESULTS))->GetCount();
    // Counted before curl runs, because curl asks the same service for the same paths and would
    // add its ten requests to the log.
    const int requests = CountLines(settings.logFile, "GET /search/");

    // curl pairs each -o with one URL, so the ten here match the ten start indexes 0, 50, ... 450
    // below. Changing the number of pages means changing both, or the extra bodies land on stdout.
    std::string command = "curl -s -o /dev/null -o /dev/null -o /dev/null -o /dev/null -o /dev/null"
                          " -o /dev/null -o /dev/null -o /dev/null -o /dev/null -o /dev/null";
    for (int startIndex = 0; startIndex < 500; startIndex += 50)
        command += " " + service.BaseUrl() + "/search/" + std::to_string(startIndex) + "/song";
    start = Clock::now();
    // The time includes starting a shell and the curl process, not just the transfers.
    const int curlStatus = std::system(command.c_str());
    const double curlMs = MillisecondsSince(start);

    std::printf("search run: %u titles listed, %d requests, %.1f ms\n", listed, requests, programMs);
    std::printf("curl, the same 10 pages: %.1f ms (exit %d); program / curl = %.2f\n", curlMs, curlStatus,
                programMs / curlMs);
    frame->Destroy();
    wxFileName::Rmdir(settings.musicDir, wxPATH_RMDIR_RECURSIVE);
    wxRemoveFile(settings.logFile);
}

class BenchApp : public wxApp
{
public:
    bool OnInit() override
    {
        LoadHttpModule();
        // SetActiveTarget hands back the previous target, which the caller then owns, hence the
        // delete. Logging to stderr also keeps a message from opening a dialog that would wait for
        // a click.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        // Queued rather than called here, so the benches run from the main loop, which
        // ExitMainLoop can then end.
        CallAfter([this] {
            BenchScraping();
            BenchSearchRun();
            ExitMainLoop();
        });
        return true;
    }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(BenchApp);

int main(int argc, char** argv)
{
    // Line buffering shows each figure at once even when stdout is a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return wxEntry(argc, argv);
}
