#include "GuiTestSupport.h"
#include "TabOrder.h"
#include "catalogue/SearchText.h"
#include "gui/MainFrame.h"
#include "gui/PlayerPanel.h"
#include "player/Player.h"
#include "gui/SongListView.h"
#include "gui/SearchPanel.h"
#include "gui/SearchProgressDialog.h"
#include "gui/SoundPlayerPanel.h"
#include "gui/WelcomePanel.h"
#include "model/SongRecord.h"
#include "support/Mp3Clips.h"

#include <gtest/gtest.h>

#include <memory>
#include <gtk/gtk.h>
#include <wx/button.h>
#include <wx/filename.h>
#include <wx/listbox.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/statusbr.h>
#include <wx/stockitem.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <clocale>
#include <cwctype>

namespace {

// What a screen reader's bridge does when a window loses a part: it reads
// the name and state of what went.
gboolean ReadWhatWent(GSignalInvocationHint*, guint count, const GValue* values, gpointer)
{
    if (count > 2 && G_VALUE_HOLDS_POINTER(&values[2])) {
        auto* gone = static_cast<AtkObject*>(g_value_get_pointer(&values[2]));
        if (gone && ATK_IS_OBJECT(gone)) {
            atk_object_get_name(gone);
            g_object_unref(atk_object_ref_state_set(gone));
        }
    }
    return TRUE;
}

// Keeps what the toolkit logs while it exists, instead of showing it.
class LoggedMessages : public wxLog
{
public:
    LoggedMessages() : m_old(wxLog::SetActiveTarget(this)) {}
    ~LoggedMessages() override { wxLog::SetActiveTarget(m_old); }
    wxArrayString messages;

protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString& text) override { messages.Add(text); }

private:
    wxLog* m_old;
};

// The text GTK really draws on a button (its label widget's).
wxString DrawnText(GtkWidget* widget)
{
    if (GTK_IS_LABEL(widget))
        return wxString::FromUTF8(gtk_label_get_text(GTK_LABEL(widget)));
    wxString text;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child && text.empty(); child = child->next)
            text = DrawnText(GTK_WIDGET(child->data));
        g_list_free(children);
    }
    return text;
}

void CollectButtons(wxWindow* window, std::vector<wxButton*>& buttons)
{
    if (auto* button = dynamic_cast<wxButton*>(window); button && !button->GetLabel().empty())
        buttons.push_back(button);
    for (wxWindow* child : window->GetChildren())
        CollectButtons(child, buttons);
}

// Builds the main window in a working directory holding the given files.
class MainFrameTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_oldCwd = wxGetCwd();
        m_dir = MakeTempDir();
        wxSetWorkingDirectory(m_dir);
    }
    void TearDown() override
    {
        if (m_frame)
            DestroyAndWait(m_frame);
        wxSetWorkingDirectory(m_oldCwd);
        wxFileName::Rmdir(m_dir, wxPATH_RMDIR_RECURSIVE);
    }

    MainFrame* Open()
    {
        m_frame = new MainFrame();
        m_frame->Show();
        return m_frame;
    }

    wxString m_oldCwd, m_dir;
    // Songs the test gives the playlist itself; they outlive the window.
    std::vector<std::unique_ptr<SongRecord>> m_records;
    MainFrame* m_frame = nullptr;
};

}  // namespace

TEST_F(MainFrameTest, StartsOnTheSearchPageAndTheTitleFollowsTheTabs)
{
    Open();
    EXPECT_EQ(m_frame->GetTitle(), "wxSonvyr Player :: Recherche");
    EXPECT_EQ(m_frame->GetStatusBar()->GetStatusText(0), wxString(L"Prêt..."));
    wxNotebook* notebook = m_frame->GetNotebook();
    ASSERT_EQ(notebook->GetPageCount(), 3u);
    EXPECT_EQ(notebook->GetSelection(), 1);

    const char* titles[] = {"Bienvenue", "Recherche", "Lecture"};
    for (int page : {0, 2, 1}) {
        EXPECT_EQ(notebook->GetPageText(page), titles[page]);
        notebook->SetSelection(page);
        EXPECT_TRUE(WaitFor([&] { return m_frame->GetTitle() == wxString("wxSonvyr Player :: ") + titles[page]; }))
            << m_frame->GetTitle();
    }
}

TEST_F(MainFrameTest, TheWelcomePageIsFilledAfterTheWindowShowsOrOnceChosen)
{
    WriteFile("WelcomeU.txt", "Bienvenue\n");
    WriteFile("NoticeU.txt", "Mode d'emploi\n");
    const auto textBoxes = [&] { return ChildrenOfKind<wxTextCtrl>(m_frame->GetNotebook()->GetPage(0)).size(); };
    // The window comes up without the dearest controls of a page it does not show.
    Open();
    EXPECT_EQ(textBoxes(), 0u);
    EXPECT_EQ(WelcomeTextBoxes(m_frame).size(), 2u);
    DestroyAndWait(m_frame);
    m_frame = nullptr;

    // Chosen before the window had time: filled as it comes up.
    Open();
    m_frame->GetNotebook()->SetSelection(0);
    EXPECT_EQ(textBoxes(), 2u);
    EXPECT_EQ(WelcomeTextBoxes(m_frame)[0]->GetValue(), "Bienvenue\n");
}

TEST_F(MainFrameTest, WelcomeBoxesShowTheirFilesWhateverTheEncoding)
{
    const wxString text = wxString::FromUTF8("Bienvenue à bord !\nÉcoutez bien.");
    const wxScopedCharBuffer utf8 = text.utf8_str();
    const std::string plain(utf8.data(), utf8.length());
    // UTF-16 little endian with its byte-order mark.
    std::string utf16 = "\xFF\xFE";
    for (wchar_t c : text.ToStdWstring()) {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>((c >> 8) & 0xFF);
    }
    const struct {
        const char* name;
        std::string bytes;
    } encodings[] = {{"UTF-8", plain}, {"UTF-8 with BOM", "\xEF\xBB\xBF" + plain}, {"UTF-16 with BOM", utf16}};

    for (const auto& encoding : encodings) {
        WriteFile("WelcomeU.txt", encoding.bytes);
        WriteFile("NoticeU.txt", "Mode d'emploi\n");
        Open();
        auto boxes = WelcomeTextBoxes(m_frame);
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0]->GetValue(), text) << encoding.name;
        EXPECT_EQ(boxes[1]->GetValue(), "Mode d'emploi\n") << encoding.name;
        for (wxTextCtrl* box : boxes)
            EXPECT_FALSE(box->IsEditable());
        DestroyAndWait(m_frame);
        m_frame = nullptr;
    }
}

TEST_F(MainFrameTest, MissingFileLeavesItsBoxEmptyAndTheProgramRuns)
{
    WriteFile("NoticeU.txt", "Notice");
    LoggedMessages log;  // the toolkit's error box, in French like the program
    Open();
    auto boxes = WelcomeTextBoxes(m_frame);
    EXPECT_EQ(log.messages.size(), 2u);
    EXPECT_NE(wxJoin(log.messages, '\n').Find(wxString(L"Le fichier n'a pas pu être chargé.")), wxNOT_FOUND)
        << wxJoin(log.messages, '\n');
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[0]->IsEmpty());
    EXPECT_EQ(boxes[1]->GetValue(), "Notice");
    m_frame->GetNotebook()->SetSelection(2);
    EXPECT_TRUE(WaitFor([&] { return m_frame->GetTitle() == "wxSonvyr Player :: Lecture"; }));
}

TEST_F(MainFrameTest, EveryControlInUseIsReachableWithTab)
{
    WriteFile("WelcomeU.txt", "Bienvenue\n");
    WriteFile("NoticeU.txt", "Mode d'emploi\n");
    Open();
    const SearchPageWindows search(m_frame->GetSearchPage());
    {
        SCOPED_TRACE("search page");
        ExpectReachableWithTab(m_frame, {m_frame->GetNotebook(), search.page->FindWindow(SearchPanel::ID_KEYWORDS),
                                         search.page->FindWindow(wxID_FIND), search.results, search.queue});
    }

    // The listening page with a song in the player and selected: every
    // command and the player's buttons and sliders in use.
    m_records.push_back(std::make_unique<SongRecord>("1", "Chanson"));
    SongRecord& record = *m_records.back();
    const std::string clip = MakeToneMp3(1500);
    record.bytes->Append(clip.data(), clip.size());
    record.bytes->Complete();
    record.SetState(SongState::Loaded);
    PlayerPanel* player = m_frame->GetPlayerPage();
    player->GetModel().Add(record);
    m_frame->GetNotebook()->SetSelection(2);
    player->GetList()->SelectRow(0);
    wxWindow* sound = player->GetPlayer();
    {
        SCOPED_TRACE("listening page");
        ExpectReachableWithTab(m_frame, {player->GetList(), player->FindWindow(wxID_SAVE),
                                         player->FindWindow(wxID_PROPERTIES), player->FindWindow(wxID_DELETE),
                                         player->FindWindow(wxID_ABOUT), sound->FindWindow(SoundPlayerPanel::ID_PLAY),
                                         sound->FindWindow(SoundPlayerPanel::ID_VOLUME)});
    }
}

TEST_F(MainFrameTest, ClosingAfterUsingTheTabsLeavesGtkNothingToComplainAbout)
{
    // The test main fails this test on any GTK critical.
    const guint listener = atk_add_global_event_listener(ReadWhatWent, "Gtk:AtkObject:children-changed");
    Open();
    wxNotebook* notebook = m_frame->GetNotebook();
    AtkObject* tabs = gtk_widget_get_accessible(GTK_WIDGET(notebook->GetHandle()));
    for (int page : {0, 2, 1}) {
        notebook->SetSelection(page);
        g_object_unref(atk_object_ref_accessible_child(tabs, page));  // a screen reader reads the tab
    }
    DestroyAndWait(m_frame);
    m_frame = nullptr;
    atk_remove_global_event_listener(listener);
}

TEST_F(MainFrameTest, AWindowClosedWhileAQuestionIsOpenGoesOnceItIsAnswered)
{
    // Code that asks a question goes on with its window after the answer
    // (the desktop's media controls may ask the window to close meanwhile).
    Open();
    const wxWeakRef<wxWindow> frame(m_frame);
    bool keptWhileOpen = false;
    {
        AllowRealModalDialogs real;
        wxDialog question(m_frame, wxID_ANY, "Question");
        wxTimer whileOpen;
        whileOpen.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            frame->Close();
            RunEventLoopFor(200);
            keptWhileOpen = frame && frame->IsShown();
            question.EndModal(wxID_OK);
        });
        whileOpen.StartOnce(100);
        EXPECT_EQ(question.ShowModal(), wxID_OK);
    }
    EXPECT_TRUE(keptWhileOpen);
    EXPECT_TRUE(WaitFor([&] { return !frame; }, 2000));
    if (!frame)
        m_frame = nullptr;
}

TEST(ToolkitLanguage, EveryButtonShowsTheProgramsOwnText)
{
    // With the toolkit in French, "Annuler" and "Enregistrer" are its stock
    // labels, which it leaves GTK to draw.
    auto* frame = new MainFrame();
    frame->Show();
    auto* search = new SearchProgressDialog(frame, nullptr);
    std::vector<wxButton*> buttons;
    CollectButtons(frame, buttons);
    CollectButtons(search, buttons);
    EXPECT_GE(buttons.size(), 9u);
    for (wxButton* button : buttons)
        EXPECT_EQ(DrawnText(GTK_WIDGET(button->GetHandle())).utf8_string(), button->GetLabelText().utf8_string());
    search->Destroy();
    DestroyAndWait(frame);
}

TEST(ToolkitLanguage, MessageBoxButtonsAreFrench)
{
    const struct {
        long style;
        int response;
        const char* text;
    } buttons[] = {{wxYES_NO, GTK_RESPONSE_YES, "Oui"},
                   {wxYES_NO, GTK_RESPONSE_NO, "Non"},
                   {wxOK | wxCANCEL, GTK_RESPONSE_CANCEL, "Annuler"},
                   // An information box's button accepts nothing: "OK", as on every French desktop.
                   {wxOK, GTK_RESPONSE_OK, "OK"},
                   {wxOK | wxCANCEL, GTK_RESPONSE_OK, "OK"}};
    for (const auto& button : buttons) {
        AllowRealModalDialogs shown;
        wxMessageDialog box(nullptr, "Question ?", "Confirmation", button.style);
        wxString drawn;
        box.CallAfter([&] {
            GtkWidget* widget = gtk_dialog_get_widget_for_response(GTK_DIALOG(box.GetHandle()), button.response);
            drawn = widget ? DrawnText(widget) : "(none)";
            gtk_dialog_response(GTK_DIALOG(box.GetHandle()), GTK_RESPONSE_CANCEL);
        });
        box.ShowModal();
        EXPECT_EQ(drawn.utf8_string(), button.text);
    }
}

TEST(ToolkitLanguage, TheToolkitSpeaksFrenchAndTheCLocaleStays)
{
    EXPECT_EQ(wxGetStockLabel(wxID_CANCEL), "&Annuler");
    EXPECT_EQ(wxGetStockLabel(wxID_YES), "&Oui");
    // Only the messages take a locale: the program's C locale, and with it
    // the lower-casing the keyword rules rely on and the numbers, stay.
    for (int category : {LC_CTYPE, LC_NUMERIC, LC_COLLATE, LC_TIME, LC_MONETARY})
        EXPECT_STREQ(std::setlocale(category, nullptr), "C") << category;
    EXPECT_EQ(std::towlower(L'\u00c9'), wint_t(L'\u00c9'));  // É stays a capital
    EXPECT_EQ(NormalizeKeywords(L"\u00c9t\u00e9 2006!"), wxString(L"_t\u00e9_2006_"));
}

TEST(ToolkitLanguage, GtkSpeaksFrenchWhereItsCatalogueIsInstalled)
{
    if (!wxFileExists("/usr/share/locale/fr/LC_MESSAGES/gtk30.mo"))
        GTEST_SKIP() << "GTK's French catalogue is not installed: GTK stays English";
    // The file chooser's own words, as GTK looks them up.
    EXPECT_STREQ(g_dgettext("gtk30", "Other Locations"), "Autres emplacements");
    EXPECT_STREQ(g_dgettext("gtk30", "Modified"), "Modifié");
    // Its stock buttons keep the toolkit's words.
    GtkStockItem item;
    ASSERT_TRUE(gtk_stock_lookup("gtk-ok", &item));
    EXPECT_STREQ(item.label, "_OK");
    ASSERT_TRUE(gtk_stock_lookup("gtk-save", &item));
    EXPECT_STREQ(item.label, "_Enregistrer");
}

// The program's own welcome texts, read from resources/ as the program
// reads them from its working directory.
TEST(ShippedTexts, EveryLineShowsWholeInTheDefaultWindow)
{
    auto* frame = new MainFrame();
    frame->Show();
    RunEventLoopFor(100);
    const std::vector<wxTextCtrl*> boxes = WelcomeTextBoxes(frame);
    ASSERT_EQ(boxes.size(), 2u);
    for (wxTextCtrl* box : boxes) {
        const wxArrayString lines = wxSplit(box->GetValue(), '\n', '\0');
        ASSERT_GT(lines.size(), 5u) << "run from resources/, where the texts are";
        for (const wxString& line : lines) {
            EXPECT_LE(line.length(), 72u) << line;
            EXPECT_LT(box->GetTextExtent(line).x, box->GetClientSize().x) << line;
        }
    }

    const wxString notice = boxes[1]->GetValue();
    EXPECT_NE(notice.Find(wxString(L"« Fichiers à charger »")), wxNOT_FOUND) << "on one line";
    EXPECT_NE(notice.Find("liste de lecture"), wxNOT_FOUND);
    EXPECT_EQ(notice.Find("PlayList"), wxNOT_FOUND) << "the welcome text says \"liste de lecture\"";
    DestroyAndWait(frame);
}

TEST_F(MainFrameTest, AClickOnTheSearchTabLeavesTheKeyboardInTheKeywordField)
{
    Open();
    // No window manager gives the window the keyboard: give it as one would.
    ASSERT_TRUE(ManageLikeAWindowManager(m_frame));
    wxNotebook* notebook = m_frame->GetNotebook();
    wxWindow* keywords = m_frame->GetSearchPage()->FindWindow(SearchPanel::ID_KEYWORDS);
    notebook->SetSelection(2);
    // The tabs have the keyboard (walked with the arrows, say): a click
    // still means typing keywords next.
    notebook->SetFocus();
    ASSERT_TRUE(WaitFor([&] { return wxWindow::FindFocus() == notebook; }));
    // Where GTK draws the "Recherche" tab, on the screen.
    GtkWidget* tab = gtk_notebook_get_tab_label(GTK_NOTEBOOK(notebook->GetHandle()),
                                                GTK_WIDGET(m_frame->GetSearchPage()->GetHandle()));
    ASSERT_TRUE(WaitFor([&] { return gtk_widget_get_mapped(tab); }));
    int x = 0, y = 0;
    GtkWidget* top = GTK_WIDGET(m_frame->GetHandle());
    ASSERT_TRUE(gtk_widget_translate_coordinates(tab, top, 5, 5, &x, &y));
    gint left = 0, topEdge = 0;
    gdk_window_get_origin(gtk_widget_get_window(top), &left, &topEdge);

    wxUIActionSimulator mouse;
    mouse.MouseMove(left + x, topEdge + y);
    mouse.MouseClick();
    ASSERT_TRUE(WaitFor([&] { return notebook->GetSelection() == 1; }));
    EXPECT_TRUE(WaitFor([&] { return wxWindow::FindFocus() == keywords; }))
        << (wxWindow::FindFocus() ? wxWindow::FindFocus()->GetClassInfo()->GetClassName() : L"nothing")
        << " has the focus";
}
