// The search page in the real main window: search runs against scripted
// pages on loopback, and the queue feeding the two loader panels.
#include "GuiTestSupport.h"
#include "LoaderTestRig.h"
#include "catalogue/SearchText.h"
#include "catalogue/ServiceHost.h"
#include "gui/LoaderPanel.h"
#include "gui/MainFrame.h"
#include "gui/PlayerPanel.h"
#include "gui/SearchPanel.h"
#include "gui/SearchProgressDialog.h"
#include "gui/SongListView.h"
#include "loading/LoadQueue.h"
#include "model/FormatSize.h"
#include "model/SongRecord.h"
#include "model/TextContrast.h"
#include "net/UrlEncoding.h"
#include "player/Player.h"
#include "session/Session.h"
#include "support/RecordedPauses.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/listbox.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/statbox.h>
#include <wx/statusbr.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/tooltip.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

bool Enabled(PlayerPanel* page, long id)
{
    return page->FindWindow(id)->IsEnabled();
}

// The colour the list gives `row`'s title, when it gives one.
bool RowColour(SongListView* list, int row, wxColour& colour)
{
    wxDataViewItemAttr attr;
    const wxDataViewItem item = static_cast<wxDataViewIndexListModel*>(list->GetModel())->GetItem(unsigned(row));
    if (!list->GetModel()->GetAttr(item, 0, attr) || !attr.HasColour())
        return false;
    colour = attr.GetColour();
    return true;
}

// A result page of `count` entries numbered from `first`; the last page's
// "Next" is followed by "</div>".
std::string ResultsPage(int first, int count, bool last)
{
    std::string page = "<html><body><table>\n";
    for (int i = first; i < first + count; ++i)
        page += "<tr><td><a href=\"/open/" + std::to_string(i) + "\">Song " + std::to_string(i) + "</a></td></tr>\n";
    page += "</table><div class=\"pager\">";
    page += last ? "<span>Next</div>" : "<a href=\"#\">Next</a></div>";
    return page + "</body></html>";
}

// Runs `tick` every few milliseconds while a search runs.
class Ticker : public wxTimer
{
public:
    explicit Ticker(std::function<void()> tick) : m_tick(std::move(tick)) { Start(5); }
    void Notify() override { m_tick(); }

private:
    std::function<void()> m_tick;
};

// The program's next question box shown for real and answered as a user
// does once it is up and has the keyboard (given to it as a window manager
// would): with keys pressed in turn, or with a click on its button for a
// response.
class UserAnswer : public wxModalDialogHook
{
public:
    explicit UserAnswer(std::vector<int> keys) : m_keys(std::move(keys)) { Start(); }
    explicit UserAnswer(GtkResponseType click) : m_click(click) { Start(); }

    bool Answered() const { return m_answered; }

protected:
    int Enter(wxDialog* dialog) override
    {
        m_box = dialog;
        return wxID_NONE;  // shown
    }
    void Exit(wxDialog*) override
    {
        m_box = nullptr;
        m_answered = true;
    }

private:
    void Start()
    {
        Register();
        m_poll.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Step(); });
        m_poll.Start(10);
    }
    // Run by the box's own loop.
    void Step()
    {
        // The toolkit makes the GTK box once the hook has let it show.
        GtkWidget* box = m_box ? static_cast<GtkWidget*>(m_box->GetHandle()) : nullptr;
        if (m_acted || !box || !gtk_widget_get_mapped(box))
            return;
        if (!gtk_window_is_active(GTK_WINDOW(box))) {
            if (!m_focusAsked)
                gdk_window_focus(gtk_widget_get_window(box), GDK_CURRENT_TIME);
            m_focusAsked = true;
            return;
        }
        m_acted = true;
        if (m_click != GTK_RESPONSE_NONE) {
            GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), m_click);
            ASSERT_NE(button, nullptr);
            GtkAllocation place;
            gtk_widget_get_allocation(button, &place);
            int x = 0, y = 0;
            gdk_window_get_origin(gtk_widget_get_window(button), &x, &y);
            m_user.MouseMove(x + place.x + place.width / 2, y + place.y + place.height / 2);
            m_user.MouseClick();
        }
        for (int key : m_keys)
            m_user.Char(key);
    }

    AllowRealModalDialogs m_shown;
    std::vector<int> m_keys;
    GtkResponseType m_click = GTK_RESPONSE_NONE;
    wxTimer m_poll;
    wxUIActionSimulator m_user;
    wxDialog* m_box = nullptr;
    bool m_focusAsked = false;
    bool m_acted = false;
    bool m_answered = false;
};

// `window` has the keyboard: its window is the active one and GTK's focus
// is on it (the toolkit's FindFocus() alone may name a window that merely
// asked for the focus).
bool HasKeyboard(wxWindow* window)
{
    wxTopLevelWindow* top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(window));
    if (!top || !top->IsActive() || wxWindow::FindFocus() != window)
        return false;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(top->GetHandle()));
    GtkWidget* mine = static_cast<GtkWidget*>(window->GetHandle());
    return focus && (focus == mine || gtk_widget_is_ancestor(focus, mine));
}

// What has the keyboard, for a failure's message.
std::string FocusName()
{
    wxWindow* focus = wxWindow::FindFocus();
    if (!focus)
        return "nothing";
    const wxString name = focus->GetLabel().empty() ? focus->GetName() : focus->GetLabel();
    return wxString(focus->GetClassInfo()->GetClassName()).utf8_string() + " \"" + name.utf8_string() + "\"";
}

// Answers the batch's summary with `answer` after checking its text (one of
// `messages`) and that it offers to try the failed songs again
// ("Réessayer", the default, or "Fermer").
class ExpectRetryOffer : public wxExpectModalBase<wxMessageDialog>
{
public:
    ExpectRetryOffer(std::vector<wxString> messages, int answer) : m_messages(std::move(messages)), m_answer(answer) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        EXPECT_NE(std::find(m_messages.begin(), m_messages.end(), dialog->GetMessage()), m_messages.end())
            << dialog->GetMessage().utf8_string();
        EXPECT_EQ(dialog->GetTitle(), "Erreurs de chargement");
        const long style = dialog->GetMessageDialogStyle();
        EXPECT_EQ(style & wxYES_NO, wxYES_NO);
        EXPECT_EQ(style & (wxNO_DEFAULT | wxCANCEL), 0) << "Enter tries again";
        // The toolkit writes a mnemonic its own way ("_R").
        EXPECT_EQ(WithoutMnemonic(dialog->GetYesLabel()).utf8_string(), u8"Réessayer");
        EXPECT_EQ(WithoutMnemonic(dialog->GetNoLabel()), "Fermer");
        return m_answer;
    }

private:
    static wxString WithoutMnemonic(wxString label)
    {
        label.Replace("_", "");
        label.Replace("&", "");
        return label;
    }

    std::vector<wxString> m_messages;
    int m_answer;
};

class SearchPanelTest : public testing::Test
{
protected:
    void SetUp() override
    {
        SetServiceHostForTesting(server.HostPort());
        SessionOptions options;
        options.loadWaiter = pauses.Waiter();  // retries take no real time
        m_frame = new MainFrame(std::make_unique<Session>(std::move(options)), {});
        m_frame->Show();
        m_search = SearchPageWindows(m_frame->GetSearchPage());
        ASSERT_TRUE(m_search.resultsBox && m_search.queue && m_search.results && m_search.loader1 && m_search.loader2);
    }
    void TearDown() override
    {
        if (m_frame)
            DestroyAndWait(m_frame);
    }

    void Search(const wxString& keywords) { SearchFor(m_search.page, keywords); }


    void DoubleClick(int row) { DoubleClickResult(m_search.page, row); }

    // An entry whose file is `bytes`, delivered slowly when `dripMs` > 0,
    // listed in its playlist as `title` ("Song <id>" when empty).
    void ServeEntry(int id, const std::string& bytes, int dripMs = 0, std::string title = "")
    {
        if (title.empty())
            title = "Song " + std::to_string(id);
        const std::string base = server.Url("/radio/" + std::to_string(id) + "/");
        server.Serve("/open/" + std::to_string(id),
                     "<html><a href=\"javascript:openRadio('" + base + "?autoplay=')\">Listen</a></html>");
        server.Serve("/radio/" + std::to_string(id) + "/sounds/playlist.php",
                     "<playlist><track title=\"" + title + "\" path=\"song.mp3\"/></playlist>");
        TestResponse file;
        file.Body(bytes);
        if (dripMs > 0) {
            file.dripBytes = 64;
            file.dripIntervalMs = dripMs;
        }
        server.Serve("/radio/" + std::to_string(id) + "/song.mp3", file);
    }

    std::vector<wxString> QueueTitles() const
    {
        std::vector<wxString> titles;
        for (int i = 0; i < m_search.queue->RowCount(); ++i)
            titles.push_back(m_search.queue->RowAt(i).title);
        return titles;
    }

    TestHttpServer server;
    RecordedPauses pauses;
    ScopedServiceHost m_host;  // put back after TearDown closed the window
    MainFrame* m_frame = nullptr;
    SearchPageWindows m_search;
};

}  // namespace

TEST_F(SearchPanelTest, PagesOfFiftyUntilTheLastPage)
{
    // The later pages come a little later, as over a network: each count
    // shows for a while.
    const auto late = [](std::string page) {
        TestResponse response;
        response.silenceBeforeHeadersMs = 600;
        return response.Body(std::move(page));
    };
    server.Serve("/search/0/caf%e9_noir", ResultsPage(0, 50, false));
    server.Serve("/search/50/caf%e9_noir", late(ResultsPage(50, 50, false)));
    server.Serve("/search/100/caf%e9_noir", late(ResultsPage(100, 20, true)));

    std::vector<wxString> labels;
    Ticker watch([&] {
        if (labels.empty() || labels.back() != m_search.resultsBox->GetLabel())
            labels.push_back(m_search.resultsBox->GetLabel());
    });
    Search(L"Café Noir");
    watch.Notify();

    EXPECT_EQ(server.RequestCount(), 3u);
    ASSERT_GE(labels.size(), 3u);
    EXPECT_EQ(labels[labels.size() - 3], wxString(L"Résultats : (50 entrées trouvées)"));
    EXPECT_EQ(labels[labels.size() - 2], wxString(L"Résultats : (100 entrées trouvées)"));
    EXPECT_EQ(labels.back(), wxString(L"Résultats : (120 entrées trouvées)"));
    ASSERT_EQ(m_search.results->GetCount(), 120u);
    EXPECT_EQ(m_search.results->GetString(119), "Song 119");
    EXPECT_EQ(ShownProgressDialog(), nullptr);
    EXPECT_TRUE(m_frame->IsEnabled());
    EXPECT_TRUE(m_search.page->FindWindow(wxID_FIND)->IsEnabled());
}

TEST_F(SearchPanelTest, EnterInTheKeywordFieldSearches)
{
    server.Serve("/search/0/rock", ResultsPage(0, 3, true));
    auto* field = static_cast<wxTextCtrl*>(m_search.page->FindWindow(SearchPanel::ID_KEYWORDS));
    EXPECT_TRUE(WaitFor([&] { return wxWindow::FindFocus() == field; })) << "the keyword field has the focus at start";

    // With no window manager, the keyboard goes where the pointer is.
    wxUIActionSimulator user;
    user.MouseMove(field->GetScreenRect().GetLeftTop() + wxPoint(10, 10));
    ASSERT_TRUE(WaitFor([&] { return m_frame->IsActive(); }));
    field->SetFocus();
    user.Text("Rock");
    EXPECT_TRUE(WaitFor([&] { return field->GetValue() == "Rock"; }));
    user.Char(WXK_RETURN);
    EXPECT_TRUE(WaitFor([&] { return m_search.results->GetCount() == 3; }));
    EXPECT_EQ(server.RequestCount(), 1u);
}

TEST_F(SearchPanelTest, TheProgressDialogNamesTheHostAndShowsTheKeywordsWhole)
{
    const wxString typed = L"Simon & Garfunkel : The Sound of Silence, en public à Central Park (1981)";
    // As the request goes out: "à" as "%e0". Served as typed, the page was
    // answered 404 at once, and the dialog gone before it could be read.
    const wxString url = EncodeUrlForRequest(BuildSearchUrl(0, NormalizeKeywords(typed)));
    TestResponse silent;
    silent.silenceBeforeHeadersMs = -1;
    server.Serve(url.Mid(server.Url("").size()).utf8_string(), silent);

    // The dialog's two lines while it is up: the site, then the keywords.
    wxString site, keywords;
    bool keywordsFit = false;
    int ticks = 0;
    Ticker watch([&] {
        SearchProgressDialog* dialog = ShownProgressDialog();
        if (!dialog)
            return;
        const auto lines = ChildrenOfKind<wxStaticText>(dialog);
        ASSERT_EQ(lines.size(), 2u);
        site = lines[0]->GetLabelText();
        keywords = lines[1]->GetLabelText();
        keywordsFit = lines[1]->GetTextExtent(keywords).x <= lines[1]->GetClientSize().x;
        if (keywordsFit || ++ticks == 100)
            PressEscape(dialog);
    });
    wxTEST_DIALOG(Search(typed), ExpectMessage(L"Recherche infructueuse...", "Message"));
    EXPECT_EQ(site.utf8_string(), "Recherche en cours sur " + server.HostPort() + " de :");
    EXPECT_EQ(keywords.utf8_string(), typed.utf8_string());
    EXPECT_TRUE(keywordsFit) << "the keyword line is cut";
}

TEST_F(SearchPanelTest, EveryLabelAndStatusFitsAtTheDefaultSize)
{
    // The widest texts each line can show.
    m_search.resultsBox->SetLabel(L"Résultats : (99999 entrées trouvées)");
    const wxString statuses[] = {
        L"Recherche du fichier : étape 1/2.",       L"Recherche du fichier : étape 2/2.",
        L"Téléchargement du fichier.",              L"Téléchargement à " + FormatSpeed(1023),
        L"Téléchargement à " + FormatSpeed(1048575), L"Téléchargement à " + FormatSpeed(999.99f * 1048576),
    };
    RunEventLoopFor(100);  // the window as first shown, at its default size

    const auto fits = [](wxWindow* window, const wxString& text, int margin) {
        const int extent = window->GetTextExtent(text).x;
        return ::testing::AssertionResult(extent + margin <= window->GetSize().x)
               << "\"" << text << "\" needs " << extent << " + " << margin << " pixels, has " << window->GetSize().x;
    };
    // A frame's label needs the frame's corner before it and some room after.
    for (wxWindow* child : m_search.page->GetChildren()) {
        if (auto* box = dynamic_cast<wxStaticBox*>(child)) {
            EXPECT_TRUE(fits(box, box->GetLabelText(), 20));
        }
    }
    for (LoaderPanel* loader : {m_search.loader1, m_search.loader2}) {
        for (wxWindow* child : loader->GetChildren()) {
            if (auto* box = dynamic_cast<wxStaticBox*>(child)) {
                EXPECT_TRUE(fits(box, box->GetLabelText(), 20));
            }
        }
        for (const wxString& status : statuses) {
            loader->GetStatusLine()->SetLabelText(status);
            EXPECT_TRUE(fits(loader->GetStatusLine(), status, 0));
        }
        loader->GetStatusLine()->SetLabelText(wxEmptyString);
    }
}

TEST_F(SearchPanelTest, ALongTitleShowsOnOneLineWithAllOfItInItsTooltip)
{
    TestResponse silent;
    silent.silenceBeforeHeadersMs = -1;
    server.Serve("/open/77", silent);
    const wxString title = L"Une chanson au titre bien trop long pour tenir dans le cadre du chargeur";
    m_search.page->QueueEntry(title, "77");
    wxStaticText* line = m_search.loader1->GetTitleLine();
    ASSERT_TRUE(WaitFor([&] { return m_search.loader1->IsBusy(); }));
    RunEventLoopFor(100);

    ASSERT_GT(line->GetTextExtent(title).x, line->GetSize().x) << "the title should be too long for the line";
    EXPECT_EQ(line->GetLabelText(), title);
    EXPECT_EQ(pango_layout_get_line_count(gtk_label_get_layout(GTK_LABEL(line->GetHandle()))), 1)
        << "a second line would be cut off";
    ASSERT_NE(line->GetToolTip(), nullptr);
    EXPECT_EQ(line->GetToolTip()->GetTip(), title);
}

TEST_F(SearchPanelTest, NothingFoundSaysSoAfterOneRequest)
{
    server.Serve("/search/0/___", "<html><body>Aucun résultat</body></html>");
    wxTEST_DIALOG(Search("   "), ExpectMessage(L"Recherche infructueuse...", "Message"));
    EXPECT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(m_search.resultsBox->GetLabel(), wxString(L"Résultats : (0 entrées trouvées)"));

    // Nothing typed: nothing happens at all.
    Search("");
    EXPECT_EQ(server.RequestCount(), 1u);
}

TEST_F(SearchPanelTest, AFailedFirstPageSaysWhy)
{
    TestResponse missing;
    missing.status = 404;
    server.Serve("/search/0/x", missing);
    wxTEST_DIALOG(Search("x"), ExpectMessage(L"Recherche infructueuse...\n(réponse 404)", "Message"));

    SetServiceHostForTesting(TestHttpServer::ClosedUrl(""));
    wxTEST_DIALOG(Search("x"), ExpectMessage(L"Recherche infructueuse...\n(serveur injoignable)", "Message"));
}

TEST_F(SearchPanelTest, AFailedPageIsAskedAgainAndEmptyAnswersEndTheRun)
{
    // Page 2 fails once (404): asked again. Page 4 answers without entries
    // and without "Next": the run ends there instead of asking forever.
    server.Serve("/search/0/rock", ResultsPage(0, 50, false));
    TestResponse missing;
    missing.status = 404;
    server.ServeInTurn("/search/50/rock", {missing, TestResponse().Body(ResultsPage(50, 50, false))});
    server.Serve("/search/100/rock", ResultsPage(100, 10, false));
    server.Serve("/search/150/rock", "<html><body>Plus rien</body></html>");
    Search("Rock");
    const std::vector<std::string> expected = {"/search/0/rock", "/search/50/rock", "/search/50/rock",
                                               "/search/100/rock", "/search/150/rock"};
    EXPECT_EQ(server.Requests(), expected);
    EXPECT_EQ(m_search.results->GetCount(), 110u);
    EXPECT_EQ(m_search.resultsBox->GetLabel(), wxString(L"Résultats : (110 entrées trouvées)"));
    EXPECT_FALSE(m_search.page->FindWindow(SearchPanel::ID_INCOMPLETE)->IsShown());
}

TEST_F(SearchPanelTest, ALaterPageThatCannotBeReadEndsTheSearchSayingSoUnderTheResults)
{
    // Page 2 answers 500 every time: asked three times, with the program's
    // own pauses between.
    server.Serve("/search/0/rock", ResultsPage(0, 50, false));
    TestResponse broken;
    broken.status = 500;
    server.Serve("/search/50/rock", broken);
    Search("Rock");  // no box: the results stay in view
    EXPECT_EQ(server.RequestCount(), 4u);
    EXPECT_EQ(m_search.results->GetCount(), 50u);
    EXPECT_EQ(m_search.resultsBox->GetLabel(), wxString(L"Résultats : (50 entrées trouvées)"));
    EXPECT_EQ(ShownProgressDialog(), nullptr);

    auto* notice = dynamic_cast<wxStaticText*>(m_search.page->FindWindow(SearchPanel::ID_INCOMPLETE));
    ASSERT_NE(notice, nullptr);
    // Shown once the frame is laid out again, under the list.
    ASSERT_TRUE(WaitFor([&] {
        return notice->IsShownOnScreen() && notice->GetScreenRect().y > m_search.results->GetScreenRect().GetBottom();
    }));
    wxString shown = notice->GetLabelText();
    shown.Replace("\n", " ");
    EXPECT_EQ(shown, wxString(L"Résultats incomplets : la page 2 n'a pas pu être lue (réponse 500)"));
    // Whole, inside the results' frame (clear of its line) and below the list.
    int top = 0, other = 0;
    m_search.resultsBox->GetBordersForSizer(&top, &other);
    wxRect inside = m_search.resultsBox->GetScreenRect();
    inside.x += other;
    inside.width -= 2 * other;
    inside.y += top;
    inside.height -= top + other;
    const wxRect at = notice->GetScreenRect();
    EXPECT_TRUE(inside.Contains(at)) << "inside x " << inside.x << ".." << inside.GetRight() << ", y " << inside.y
                                     << ".." << inside.GetBottom() << "; notice x " << at.x << ".." << at.GetRight()
                                     << ", y " << at.y << ".." << at.GetBottom();
    EXPECT_GT(at.y, m_search.results->GetScreenRect().GetBottom());
    for (const wxString& line : wxSplit(notice->GetLabelText(), '\n')) {
        EXPECT_LE(notice->GetTextExtent(line).x, at.width) << line.utf8_string();
    }
    EXPECT_GE(at.height, notice->GetBestSize().y);

    // A new search starts without it.
    server.Serve("/search/0/jazz", ResultsPage(0, 5, true));
    Search("Jazz");
    EXPECT_EQ(m_search.results->GetCount(), 5u);
    EXPECT_FALSE(notice->IsShown());
}

TEST_F(SearchPanelTest, APageThatReadsLikeAFailedFetchIsAnEmptyAnswer)
{
    // The words the program's design uses for a failed or cancelled fetch,
    // sent by the service as a page, are an answer listing nothing: the run
    // ends there, it neither skips the page nor reads it as a cancel.
    for (const std::string word : {"_LWP_ERROR_", "_LWP_CANCELLED_"}) {
        SCOPED_TRACE(word);
        const std::string keywords = wxString(word).Lower().utf8_string();
        server.Serve("/search/0/" + keywords, ResultsPage(0, 50, false));
        server.Serve("/search/50/" + keywords, word);
        server.Serve("/search/100/" + keywords, ResultsPage(100, 10, true));
        const size_t before = server.RequestCount();
        Search(keywords);
        EXPECT_EQ(server.RequestCount() - before, 2u);
        EXPECT_EQ(m_search.results->GetCount(), 50u);
    }
}

TEST_F(SearchPanelTest, CancelDuringTheSecondPageKeepsTheFirst)
{
    server.Serve("/search/0/jazz", ResultsPage(0, 50, false));
    TestResponse silent;
    silent.silenceBeforeHeadersMs = -1;
    server.Serve("/search/50/jazz", silent);

    bool cancelled = false, pagesDisabled = false;
    Ticker cancelOnSecondPage([&] {
        SearchProgressDialog* dialog = ShownProgressDialog();
        if (dialog && server.RequestCount() == 2 && !cancelled) {
            cancelled = true;
            pagesDisabled = !m_search.page->IsEnabled();
            PressEscape(dialog);  // works like "Annuler"
        }
    });
    Search("Jazz");
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(pagesDisabled);
    EXPECT_EQ(m_search.results->GetCount(), 50u);
    EXPECT_EQ(m_search.resultsBox->GetLabel(), wxString(L"Résultats : (50 entrées trouvées)"));
    EXPECT_EQ(ShownProgressDialog(), nullptr);
    EXPECT_TRUE(m_search.page->IsEnabled());
}

TEST_F(SearchPanelTest, ClosingTheWindowDuringASearchEndsCleanly)
{
    TestResponse silent;
    silent.silenceBeforeHeadersMs = -1;
    server.Serve("/search/0/blues", silent);
    wxWeakRef<wxWindow> frame(m_frame);
    Ticker closer([&] {
        if (frame && server.RequestCount() == 1)
            frame->Close();
    });
    Search("Blues");
    EXPECT_TRUE(WaitFor([&] { return !frame; }, 2000));
    m_frame = nullptr;
}

TEST_F(SearchPanelTest, TheQueueFeedsBothLoadersInOrder)
{
    server.Serve("/search/0/x", ResultsPage(1, 3, true));
    Search("x");
    ASSERT_EQ(m_search.results->GetCount(), 3u);
    const std::string song(20000, 'S');
    for (int id = 1; id <= 3; ++id)
        ServeEntry(id, song, 20);  // slow enough to watch the queue

    DoubleClick(0);
    DoubleClick(1);
    DoubleClick(2);
    EXPECT_EQ(QueueTitles(), (std::vector<wxString>{"Song 1", "Song 2", "Song 3"}));
    EXPECT_EQ(m_frame->GetLoadQueue().WaitingCount(), 1);  // the third waits for a loader
    ASSERT_TRUE(WaitFor([&] { return m_search.loader1->IsBusy() && m_search.loader2->IsBusy(); }));
    EXPECT_EQ(m_search.loader1->GetSongTitle(), "Song 1");
    EXPECT_EQ(m_search.loader2->GetSongTitle(), "Song 2");

    ASSERT_TRUE(WaitFor([&] { return m_search.LoadsIdle(); }, 30000));
    // All three reached the playlist, in the order they were found.
    EXPECT_EQ(m_frame->GetPlayerPage()->GetList()->RowCount(), 3);
}

// A title asked for again, with Enter on its result, is not loaded twice:
// the song is chosen where it is (the playlist, or the list still to load)
// and the status line says so; the keyboard stays on the results.
TEST_F(SearchPanelTest, ATitleAlreadyThereIsShownWhereItIsRatherThanLoadedTwice)
{
    server.Serve("/search/0/x", ResultsPage(1, 4, true));
    Search("x");
    ServeEntry(1, std::string(3000, 'x'));
    TestResponse silent;  // looked for until cancelled
    silent.silenceBeforeHeadersMs = -1;
    for (const char* id : {"2", "3", "4"})
        server.Serve(std::string("/open/") + id, silent);
    SongListView* playlist = m_frame->GetPlayerPage()->GetList();
    DoubleClick(0);
    ASSERT_TRUE(WaitFor([&] { return m_search.LoadsIdle() && playlist->RowCount() == 1; }, 10000));
    for (int row : {1, 2, 3})
        DoubleClick(row);
    ASSERT_TRUE(WaitFor([&] { return m_search.loader1->IsBusy() && m_search.loader2->IsBusy(); }));
    const std::vector<wxString> queued = {"Song 2", "Song 3", "Song 4"};
    ASSERT_EQ(QueueTitles(), queued);

    const struct {
        const char* what;
        int row;  // of the results
        SongListView* list;
        int selected;  // the row chosen there
        const wchar_t* told;
    } cases[] = {
        {"whole in the playlist", 0, playlist, 0, L"« Song 1 » est déjà dans la liste de lecture"},
        {"looked for by a loader", 2, m_search.queue, 1, L"« Song 3 » est déjà en cours de chargement"},
        {"waiting for a loader", 3, m_search.queue, 2, L"« Song 4 » attend déjà son chargement"},
    };
    ASSERT_TRUE(ManageLikeAWindowManager(m_frame));
    wxUIActionSimulator user;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.list->UnselectAll();
        m_frame->SetStatusText(wxEmptyString);
        const size_t requests = server.RequestCount();
        m_search.results->SetSelection(c.row);
        m_search.results->SetFocus();
        ASSERT_TRUE(WaitFor([&] { return HasKeyboard(m_search.results); })) << FocusName() << " has the keyboard";
        user.Char(WXK_RETURN);
        EXPECT_TRUE(WaitFor([&] { return m_frame->GetStatusBar()->GetStatusText() == c.told; }))
            << m_frame->GetStatusBar()->GetStatusText();
        EXPECT_EQ(c.list->SelectedRow(), c.selected);
        EXPECT_EQ(QueueTitles(), queued);
        EXPECT_EQ(playlist->RowCount(), 1);
        EXPECT_EQ(m_frame->GetLoadQueue().WaitingCount(), 1);
        EXPECT_EQ(server.RequestCount(), requests) << "asked of the server again";
        EXPECT_TRUE(HasKeyboard(m_search.results)) << FocusName() << " has the keyboard";
    }
}

// A title waiting for a loader leaves the queue from the keyboard (Delete),
// "Retirer" or the list's menu, and is never asked of the server; the next
// title is chosen, for the next Delete. One loading is asked about as its
// loader's "Annuler" asks. The list and the loaders agree all along.
TEST_F(SearchPanelTest, AWaitingTitleLeavesTheQueueWithDeleteAndALoadingOneAsksFirst)
{
    server.Serve("/search/0/x", ResultsPage(1, 5, true));
    Search("x");
    TestResponse silent;
    silent.silenceBeforeHeadersMs = -1;
    for (const char* id : {"1", "2", "3", "4", "5"})
        server.Serve(std::string("/open/") + id, silent);
    for (int row = 0; row < 5; ++row)
        DoubleClick(row);
    ASSERT_TRUE(WaitFor([&] { return m_search.loader1->IsBusy() && m_search.loader2->IsBusy(); }));
    LoadQueue& queue = m_frame->GetLoadQueue();
    SongListView* list = m_search.queue;
    wxButton* remove = m_search.page->GetRemoveButton();
    // Each row's state names the loader that shows its song, or none.
    const auto agree = [&] {
        int waiting = 0;
        for (int row = 0; row < list->RowCount(); ++row) {
            const SongRow& song = list->RowAt(row);
            if (song.state == "en attente") {
                ++waiting;
                EXPECT_NE(m_search.loader1->GetSong(), song.id);
                EXPECT_NE(m_search.loader2->GetSong(), song.id);
            } else {
                LoaderPanel* loader = song.state == "chargement 1" ? m_search.loader1 : m_search.loader2;
                EXPECT_EQ(loader->GetSong(), song.id) << song.state;
            }
        }
        EXPECT_EQ(waiting, queue.WaitingCount());
    };
    agree();
    ASSERT_EQ(queue.WaitingCount(), 3);
    EXPECT_FALSE(remove->IsEnabled()) << "nothing chosen";

    ASSERT_TRUE(ManageLikeAWindowManager(m_frame));
    wxUIActionSimulator user;
    list->SetFocus();
    ASSERT_TRUE(WaitFor([&] { return HasKeyboard(list); })) << FocusName() << " has the keyboard";
    list->SelectRow(3);
    EXPECT_TRUE(remove->IsEnabled());
    user.Char(WXK_DELETE);
    ASSERT_TRUE(WaitFor([&] { return list->RowCount() == 4; }));
    EXPECT_EQ(QueueTitles(), (std::vector<wxString>{"Song 1", "Song 2", "Song 3", "Song 5"}));
    EXPECT_EQ(list->SelectedRow(), 3) << "the next title is chosen";
    agree();

    // "Retirer", on the last row: the one above is chosen.
    Click(remove);
    EXPECT_EQ(QueueTitles(), (std::vector<wxString>{"Song 1", "Song 2", "Song 3"}));
    EXPECT_EQ(list->SelectedRow(), 2);
    agree();
    // The list's menu entry.
    wxCommandEvent menu(wxEVT_MENU, SearchPanel::ID_REMOVE);
    m_search.page->ProcessWindowEvent(menu);
    EXPECT_EQ(QueueTitles(), (std::vector<wxString>{"Song 1", "Song 2"}));
    EXPECT_EQ(queue.WaitingCount(), 0);
    agree();

    // A title loading: Delete asks the loader's question first.
    ASSERT_EQ(list->SelectedRow(), 1);
    const SongId loading = list->RowAt(1).id;
    LoaderPanel* loader = m_search.loader1->GetSong() == loading ? m_search.loader1 : m_search.loader2;
    for (const int answer : {wxID_NO, wxID_YES}) {
        DialogAnswerer hook([answer] { return answer; });
        ASSERT_TRUE(WaitFor([&] { return HasKeyboard(list); })) << FocusName() << " has the keyboard";
        user.Char(WXK_DELETE);
        ASSERT_TRUE(WaitFor([&] { return hook.messages.size() == 1; })) << "no question";
        EXPECT_EQ(hook.messages[0], L"Arrêter la récupération du fichier :\nSong 2 ?");
        EXPECT_EQ(hook.captions[0], L"Annuler");
        if (answer == wxID_NO) {
            EXPECT_EQ(loader->GetSong(), loading);
        } else {
            ASSERT_TRUE(WaitFor([&] { return !loader->IsBusy(); }));
            EXPECT_EQ(QueueTitles(), std::vector<wxString>{"Song 1"});
        }
        agree();
    }
    for (const char* never : {"/open/3", "/open/4", "/open/5"}) {
        const std::vector<std::string> asked = server.Requests();
        EXPECT_EQ(std::count(asked.begin(), asked.end(), never), 0) << never;
    }
}

TEST_F(SearchPanelTest, ATitleHoldingBackslashesIsQueuedAndLoadedWhole)
{
    const std::string title = "AC\\DC \\ Live";
    server.Serve("/search/0/acdc", "<tr><td><a href=\"/open/7\">" + title +
                                       "</a></td></tr><tr><td><a href=\"/open/8\">Other</a></td></tr><span>Next</div>");
    Search("acdc");
    ASSERT_EQ(m_search.results->GetCount(), 2u);
    ServeEntry(7, std::string(3000, 'x'), 0, title);
    DoubleClick(0);
    EXPECT_EQ(QueueTitles(), std::vector<wxString>{wxString(title)});
    ASSERT_TRUE(WaitFor([&] { return m_search.LoadsIdle(); }, 10000));
    SongListView* playlist = m_frame->GetPlayerPage()->GetList();
    ASSERT_EQ(playlist->RowCount(), 1);
    EXPECT_EQ(playlist->RowAt(0).title, wxString(title));
}

TEST_F(SearchPanelTest, FailuresAreSummedUpOnceTheBatchEnds)
{
    server.Serve("/search/0/x", ResultsPage(1, 4, true));
    Search("x");
    ServeEntry(1, std::string(20000, 'a'), 20);  // still loading when the failures arrive
    // 2 and 3 have no entry page: they fail at once. 4 loads fine.
    ServeEntry(4, std::string(1000, 'd'));

    DoubleClick(0);
    DoubleClick(1);
    DoubleClick(2);
    DoubleClick(3);
    std::vector<SongId> songs;  // the queue's list names its songs by id
    for (long item = 0; item < m_search.queue->RowCount(); ++item)
        songs.push_back(m_search.queue->RowAt(item).id);
    ASSERT_EQ(songs.size(), 4u);
    // The summary waits for the last load of the batch.
    EXPECT_TRUE(WaitFor([&] { return m_search.queue->RowCount() == 1; }, 5000));
    wxTEST_DIALOG(WaitFor([&] { return m_search.LoadsIdle(); }, 20000),
                  ExpectMessage(L"Il y a eu des avertissements :\nErreurs lors du chargement de : Song 2 (réponse 404)"
                                L"\nErreurs lors du chargement de : Song 3 (réponse 404)",
                                "Erreurs de chargement"));
    // The failed records are gone; the loaded ones are the playlist's.
    const LoadQueue& queue = m_frame->GetLoadQueue();
    EXPECT_NE(queue.Find(songs[0]), nullptr);
    EXPECT_EQ(queue.Find(songs[1]), nullptr);
    EXPECT_EQ(queue.Find(songs[2]), nullptr);
    EXPECT_NE(queue.Find(songs[3]), nullptr);
    EXPECT_EQ(m_frame->GetPlayerPage()->GetList()->RowCount(), 2);

    // A new batch starts from an empty list of failures: one success, no box
    // (a title that failed is gone, and loads again).
    ServeEntry(2, std::string(1000, 'b'));
    // The summary would show in the very call that empties the list of
    // loads, before the wait below sees it empty.
    DoubleClick(1);
    EXPECT_TRUE(WaitFor([&] { return m_search.LoadsIdle(); }, 10000));
}

// The summary offers to load the batch's failed songs again, under the
// titles and entries they were asked for: answered through the toolkit's
// hook, and on the real box from the keyboard (Enter: its default,
// "Réessayer"; Escape: "Fermer"). The second song's file and the third's
// entry page fail once, then are served.
TEST_F(SearchPanelTest, TheSummaryOffersToLoadTheFailedSongsAgain)
{
    enum class By { Hook, Keys };
    const struct {
        const char* what;
        By by;
        int answer;  // through the hook
        std::vector<int> keys;
        bool again;
    } cases[] = {
        {u8"Réessayer", By::Hook, wxID_YES, {}, true},
        {"Fermer", By::Hook, wxID_NO, {}, false},
        {"Enter", By::Keys, 0, {WXK_RETURN}, true},
        {"Escape", By::Keys, 0, {WXK_ESCAPE}, false},
    };
    int first = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string keywords = "k" + std::to_string(first);
        server.Serve("/search/0/" + keywords, ResultsPage(first, 3, true));
        Search(keywords);
        const std::string one = std::to_string(first), two = std::to_string(first + 1),
                          three = std::to_string(first + 2);
        ServeEntry(first, std::string(1000, 'a'));
        ServeEntry(first + 1, std::string(2000, 'b'));
        ServeEntry(first + 2, std::string(3000, 'c'));
        TestResponse missing;
        missing.status = 404;
        TestResponse file;
        file.Body(std::string(2000, 'b'));
        server.ServeInTurn("/radio/" + two + "/song.mp3", {missing, file});
        TestResponse entry;
        entry.Body("<html><a href=\"javascript:openRadio('" + server.Url("/radio/" + three + "/") +
                   "?autoplay=')\">Listen</a></html>");
        server.ServeInTurn("/open/" + three, {missing, entry});
        // Ready for the real box before any load can end (making it runs
        // the event loop).
        std::unique_ptr<UserAnswer> real;
        if (c.by == By::Keys)
            real = std::make_unique<UserAnswer>(c.keys);
        for (int row = 0; row < 3; ++row)
            DoubleClick(row);

        if (c.by == By::Hook) {
            // Which of the two fails first is the loaders' race.
            const auto line = [](const std::string& id) {
                return L"\nErreurs lors du chargement de : Song " + wxString(id) + L" (réponse 404)";
            };
            const wxString head = L"Il y a eu des avertissements :";
            wxTEST_DIALOG(EXPECT_TRUE(WaitFor([&] { return m_search.LoadsIdle(); }, 20000)),
                          ExpectRetryOffer({head + line(two) + line(three), head + line(three) + line(two)}, c.answer));
        } else {
            ASSERT_TRUE(WaitFor([&] { return real->Answered(); }, 20000)) << "no summary, or no answer";
            EXPECT_TRUE(WaitFor([&] { return m_search.LoadsIdle(); }, 20000));
        }
        // The playlist's songs of this case (the earlier cases' stay).
        const std::vector<wxString> ours = {"Song " + one, "Song " + two, "Song " + three};
        std::vector<wxString> titles;
        SongListView* playlist = m_frame->GetPlayerPage()->GetList();
        for (int row = 0; row < playlist->RowCount(); ++row)
            if (std::find(ours.begin(), ours.end(), playlist->RowAt(row).title) != ours.end())
                titles.push_back(playlist->RowAt(row).title);
        std::sort(titles.begin(), titles.end());
        const std::vector<wxString> expected = c.again ? ours : std::vector<wxString>{"Song " + one};
        EXPECT_EQ(titles, expected);
        const std::vector<std::string> requests = server.Requests();
        EXPECT_EQ(std::count(requests.begin(), requests.end(), "/open/" + three), c.again ? 2 : 1);
        EXPECT_EQ(std::count(requests.begin(), requests.end(), "/radio/" + two + "/song.mp3"), c.again ? 2 : 1);
        EXPECT_TRUE(pauses.Taken().empty()) << "a 404 is not tried again by the loader";
        first += 3;
    }
}

TEST_F(SearchPanelTest, ACancelledLoadDropsItsRecordAndThePanelTakesTheNext)
{
    server.Serve("/search/0/x", ResultsPage(1, 3, true));
    Search("x");
    for (int id = 1; id <= 3; ++id)
        ServeEntry(id, std::string(40000, 'c'), 20);
    DoubleClick(0);
    DoubleClick(1);
    DoubleClick(2);
    ASSERT_TRUE(WaitFor([&] { return m_search.loader1->IsBusy(); }));
    const SongId first = m_search.loader1->GetSong();

    wxTEST_DIALOG(Click(m_search.loader1->GetCancelButton()), wxExpectModal<wxMessageDialog>(wxYES));
    ASSERT_TRUE(WaitFor([&] { return m_search.loader1->GetSong() != first && m_search.loader1->IsBusy(); }, 5000));
    EXPECT_EQ(m_search.loader1->GetSongTitle(), "Song 3");
    EXPECT_EQ(m_frame->GetLoadQueue().LoadingCount(), 2);  // the cancelled song left the queue
    EXPECT_EQ(m_frame->GetLoadQueue().WaitingCount(), 0);
    EXPECT_EQ(QueueTitles(), (std::vector<wxString>{"Song 2", "Song 3"}));
    ASSERT_TRUE(WaitFor([&] { return m_search.LoadsIdle(); }, 30000));
}

// A song joins the playlist as soon as its file is found. The first song of
// an empty playlist waits in the player from then on; its row says how far
// it has arrived, in the list's dim colour, and "Infos" and "Enregistrer"
// wait for its last byte.
TEST_F(SearchPanelTest, AFoundSongJoinsThePlaylistAndShowsItArriving)
{
    server.Serve("/search/0/x", ResultsPage(1, 1, true));
    Search("x");
    ServeEntry(1, std::string(20000, 'a'), 5);
    DoubleClick(0);
    LoadQueue& queue = m_frame->GetLoadQueue();
    const SongId song = m_search.queue->RowAt(0).id;
    queue.Pause(song);  // held once its download begins, until Resume

    PlayerPanel* player = m_frame->GetPlayerPage();
    SongListView* list = player->GetList();
    ASSERT_TRUE(WaitFor([&] { return list->RowCount() == 1; }));
    EXPECT_EQ(list->RowAt(0).id, song);
    EXPECT_EQ(list->RowAt(0).title, "Song 1");
    EXPECT_TRUE(list->RowAt(0).arriving);
    // As far as the loader has gone (0 % or little more where it holds).
    EXPECT_EQ(list->RowAt(0).state,
              wxString::Format("courant, chargement %d %%", m_search.loader1->GetGauge()->GetValue()));
    EXPECT_EQ(player->GetModel().CurrentId(), song);
    EXPECT_FALSE(player->GetModel().PlaybackOn());
    ASSERT_NE(queue.Find(song), nullptr);
    EXPECT_EQ(queue.Find(song)->GetState(), SongState::Arriving);
    EXPECT_TRUE(m_search.loader1->IsBusy());  // still the loader's too

    wxColour dim;
    ASSERT_TRUE(RowColour(list, 0, dim));
    EXPECT_EQ(dim, list->ArrivingSongColour());
    const wxColour background = list->GetBackgroundColour();
    EXPECT_GE(ContrastRatio({dim.Red(), dim.Green(), dim.Blue()},
                            {background.Red(), background.Green(), background.Blue()}),
              kReadableContrast);

    list->SelectRow(0);
    EXPECT_FALSE(Enabled(player, wxID_PROPERTIES));
    EXPECT_FALSE(Enabled(player, wxID_SAVE));
    EXPECT_TRUE(Enabled(player, wxID_DELETE));

    // Let go, it arrives whole: an ordinary row, the buttons for it.
    queue.Resume(song);
    ASSERT_TRUE(WaitFor([&] { return m_search.LoadsIdle(); }, 20000));
    ASSERT_EQ(list->RowCount(), 1);
    EXPECT_FALSE(list->RowAt(0).arriving);
    EXPECT_EQ(list->RowAt(0).state, "courant");
    EXPECT_EQ(list->SelectedRow(), 0);
    EXPECT_TRUE(Enabled(player, wxID_PROPERTIES));
    EXPECT_TRUE(Enabled(player, wxID_SAVE));
    EXPECT_EQ(queue.Find(song)->GetState(), SongState::Loaded);
    EXPECT_EQ(queue.Find(song)->bytes->Size(), 20000u);
}

// A load that ends badly after its song joined the playlist takes the song
// out again and frees it; a failure is still summed up with the batch. A
// song deleted from the playlist while it arrives ends its load.
TEST_F(SearchPanelTest, ASongFoundThenFailedCancelledOrDeletedLeavesThePlaylist)
{
    enum class End { Cancel, Fail, Delete };
    const auto stalled = [] {
        TestResponse file;
        file.Body(std::string(100000, 'c'));
        file.closeAfterBytes = 30000;
        file.stallInsteadOfClose = true;
        return file;
    };
    const struct {
        const char* what;
        TestResponse file;
        End end;
        const wchar_t* summary;  // the batch's summary, if any
    } cases[] = {
        {"cancelled through the loader while the server has stopped at 30 %", stalled(), End::Cancel, nullptr},
        {"broken off every time, resumes and all",
         [] {
             TestResponse broken;
             broken.Body(std::string(20000, 'b'));
             broken.closeAfterBytes = 7000;
             return broken;
         }(),
         End::Fail, L"Il y a eu des avertissements :\nErreurs lors du chargement de : Song 1 (transfert interrompu)"},
        {"deleted from the playlist while the server has stopped at 30 %", stalled(), End::Delete, nullptr},
    };
    server.Serve("/search/0/x", ResultsPage(1, 1, true));
    Search("x");
    PlayerPanel* player = m_frame->GetPlayerPage();
    SongListView* list = player->GetList();
    LoadQueue& queue = m_frame->GetLoadQueue();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ServeEntry(1, "");
        server.Serve("/radio/1/song.mp3", c.file);
        DoubleClick(0);
        const SongId song = m_search.queue->RowAt(0).id;
        if (c.end == End::Fail) {
            queue.Pause(song);  // in the playlist before it fails
            ASSERT_TRUE(WaitFor([&] { return list->RowCount() == 1; }));
        } else {
            // Held by the server at 30 %: the row says so, as the loader does.
            ASSERT_TRUE(WaitFor([&] { return m_search.loader1->GetGauge()->GetValue() >= 29; }));
            const wxString shown = wxString::Format("courant, chargement %d %%", m_search.loader1->GetGauge()->GetValue());
            ASSERT_TRUE(WaitFor([&] { return list->RowCount() == 1 && list->RowAt(0).state == shown; }));
        }
        EXPECT_EQ(list->RowAt(0).id, song);
        EXPECT_EQ(player->GetModel().CurrentId(), song);

        switch (c.end) {
        case End::Cancel:
            wxTEST_DIALOG(Click(m_search.loader1->GetCancelButton()), wxExpectModal<wxMessageDialog>(wxYES));
            EXPECT_TRUE(WaitFor([&] { return m_search.LoadsIdle(); }));
            break;
        case End::Fail:
            queue.Resume(song);
            wxTEST_DIALOG(EXPECT_TRUE(WaitFor([&] { return m_search.LoadsIdle(); }, 20000)),
                          ExpectMessage(c.summary, "Erreurs de chargement"));
            break;
        case End::Delete:
            list->SelectRow(0);
            wxTEST_DIALOG(Click(player->FindWindow(wxID_DELETE)), wxExpectModal<wxMessageDialog>(wxYES));
            EXPECT_EQ(list->RowCount(), 0);
            EXPECT_EQ(queue.Find(song), nullptr);  // gone for the playlist at once
            EXPECT_TRUE(WaitFor([&] { return m_search.LoadsIdle(); }));  // its load cancelled
            break;
        }
        EXPECT_EQ(list->RowCount(), 0);
        EXPECT_EQ(player->GetModel().Current(), -1);
        EXPECT_FALSE(player->GetModel().PlaybackOn());
        EXPECT_EQ(queue.Find(song), nullptr);  // the playlist deleted it
    }
}

TEST_F(SearchPanelTest, ClosingTheWindowWithAnArrivingSongInThePlaylistEndsCleanly)
{
    server.Serve("/search/0/x", ResultsPage(1, 1, true));
    Search("x");
    ServeEntry(1, "");
    TestResponse stalled;
    stalled.Body(std::string(100000, 'c'));
    stalled.closeAfterBytes = 30000;
    stalled.stallInsteadOfClose = true;
    server.Serve("/radio/1/song.mp3", stalled);
    DoubleClick(0);
    SongListView* list = m_frame->GetPlayerPage()->GetList();
    ASSERT_TRUE(WaitFor([&] { return m_search.loader1->GetGauge()->GetValue() >= 29; }));
    ASSERT_EQ(list->RowCount(), 1);
    ASSERT_TRUE(list->RowAt(0).arriving);

    wxWeakRef<wxWindow> frame(m_frame);
    m_frame->Close();
    EXPECT_TRUE(WaitFor([&] { return !frame; }, 2000));
    m_frame = nullptr;
    EXPECT_TRUE(server.WaitUntil([&] { return server.OpenConnections() == 0; }));
}

// Once "Annuler"'s question is answered, the keyboard is back on the button,
// however the user answered; after "Oui" the load ends and the button with
// it: the keyboard goes to the songs still to load, above it.
TEST_F(SearchPanelTest, TheKeyboardComesBackFromTheCancelQuestion)
{
    enum class Ask { Key, Pointer };
    enum class By { Hook, Keys, Click };
    const struct {
        const char* what;
        Ask ask;
        By by;
        int answer;  // wxID_YES or wxID_NO
        std::vector<int> keys;
    } cases[] = {
        {"no, through a modal hook", Ask::Key, By::Hook, wxID_NO, {}},
        {"yes, through a modal hook", Ask::Key, By::Hook, wxID_YES, {}},
        {"Escape", Ask::Key, By::Keys, wxID_NO, {WXK_ESCAPE}},
        {"Enter: the box's default, yes", Ask::Key, By::Keys, wxID_YES, {WXK_RETURN}},
        {"Left to no, Enter", Ask::Key, By::Keys, wxID_NO, {WXK_LEFT, WXK_RETURN}},
        {"Left to no, Right back to yes, Space", Ask::Pointer, By::Keys, wxID_YES, {WXK_LEFT, WXK_RIGHT, WXK_SPACE}},
        {"a click on no", Ask::Pointer, By::Click, wxID_NO, {}},
        {"a click on yes", Ask::Pointer, By::Click, wxID_YES, {}},
    };
    server.Serve("/search/0/x", ResultsPage(1, 1, true));
    Search("x");
    ServeEntry(1, "");
    TestResponse stalled;  // a load that holds at 30 % until cancelled
    stalled.Body(std::string(100000, 'c'));
    stalled.closeAfterBytes = 30000;
    stalled.stallInsteadOfClose = true;
    server.Serve("/radio/1/song.mp3", stalled);
    wxButton* cancel = m_search.loader1->GetCancelButton();
    wxUIActionSimulator user;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!m_search.loader1->IsBusy())
            DoubleClick(0);
        ASSERT_TRUE(WaitFor([&] { return m_search.loader1->GetGauge()->GetValue() >= 29; }, 10000));
        ASSERT_TRUE(ManageLikeAWindowManager(m_frame));
        // The user asks, from the keyboard or with the pointer (which gives
        // the button the keyboard too).
        std::unique_ptr<DialogAnswerer> hook;
        std::unique_ptr<UserAnswer> real;
        if (c.by == By::Hook)
            hook = std::make_unique<DialogAnswerer>([&c] { return c.answer; });
        else if (c.by == By::Keys)
            real = std::make_unique<UserAnswer>(c.keys);
        else
            real = std::make_unique<UserAnswer>(c.answer == wxID_YES ? GTK_RESPONSE_YES : GTK_RESPONSE_NO);
        if (c.ask == Ask::Key) {
            cancel->SetFocus();
            ASSERT_TRUE(WaitFor([&] { return HasKeyboard(cancel); })) << FocusName() << " has the keyboard";
            user.Char(WXK_SPACE);
        } else {
            user.MouseMove(cancel->GetScreenRect().GetPosition() + cancel->GetSize() / 2);
            user.MouseClick();
        }
        if (hook) {
            ASSERT_TRUE(WaitFor([&] { return hook->messages.size() == 1; }, 10000)) << "no question";
        } else {
            ASSERT_TRUE(WaitFor([&] { return real->Answered(); }, 20000)) << "no question, or no answer";
            // The box gone, the window manager gives the main window the
            // keyboard back.
            ASSERT_TRUE(ManageLikeAWindowManager(m_frame));
        }
        if (c.answer == wxID_YES) {
            ASSERT_TRUE(WaitFor([&] { return !m_search.loader1->IsBusy(); }, 10000)) << "the load goes on";
            EXPECT_TRUE(WaitFor([&] { return HasKeyboard(m_search.queue); }, 10000)) << FocusName() << " has the keyboard";
        } else {
            EXPECT_TRUE(m_search.loader1->IsBusy());
            EXPECT_TRUE(WaitFor([&] { return HasKeyboard(cancel); }, 10000)) << FocusName() << " has the keyboard";
        }
    }
}
