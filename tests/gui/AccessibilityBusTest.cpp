// What a screen reader reads of GTK's own dialogs, asked from outside over
// the accessibility bus. ctest runs these on a session bus of their own with
// the accessibility bridge on, once with LANG=fr_FR.UTF-8 and once with
// LANG=C.UTF-8: GTK speaks French either way.
#include "GuiTestSupport.h"
#include "gui/MainFrame.h"
#include "gui/PlayerPanel.h"
#include "player/Player.h"
#include "gui/SongListView.h"
#include "model/SongRecord.h"
#include "support/Mp3Clips.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/ffile.h>
#include <wx/filename.h>
#include <wx/notebook.h>
#include <wx/process.h>
#include <wx/utils.h>

#include <cstdlib>
#include <memory>
#include <set>

namespace {

// The names on the bus, with GTK's no-break spaces ("Nom\u00a0:") read as spaces.
std::set<wxString> NamesIn(const wxString& listing)
{
    std::set<wxString> names;
    for (wxString line : wxSplit(listing, '\n', '\0')) {
        line = line.AfterFirst('\t');
        line.Replace(L"\u00a0", " ");
        line.Replace(L"\u202f", " ");
        if (!line.empty())
            names.insert(line);
    }
    return names;
}

// Ends the file chooser GTK shows, as its "Annuler" would.
void CancelFileChooser()
{
    GList* windows = gtk_window_list_toplevels();
    for (GList* window = windows; window; window = window->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(window->data))
            gtk_dialog_response(GTK_DIALOG(window->data), GTK_RESPONSE_CANCEL);
    g_list_free(windows);
}

}  // namespace

TEST(AccessibilityBus, TheSaveDialogReadsFrench)
{
    if (std::getenv("NO_AT_BRIDGE"))
        GTEST_SKIP() << "needs the accessibility bus: ctest runs it as gui_tests_accessibility_*";
    // Outlives the window, as the load queue's songs do.
    auto record = std::make_unique<SongRecord>("1", "Chanson");
    const std::string clip = MakeToneMp3(500);
    record->bytes->Append(clip.data(), clip.size());
    record->bytes->Complete();
    record->SetState(SongState::Loaded);

    auto* frame = new MainFrame();
    frame->Show();
    PlayerPanel* player = frame->GetPlayerPage();
    player->GetModel().Add(*record);
    frame->GetNotebook()->SetSelection(2);
    player->GetList()->SelectRow(0);

    // Once "Enregistrer" has opened the dialog, a screen reader's view of
    // this program is asked for from another process; its answer closes it.
    const wxString listing = wxFileName::CreateTempFileName("accessible-names");
    wxProcess reader;
    bool readerEnded = false;
    int readerStatus = -1;
    reader.Bind(wxEVT_END_PROCESS, [&](wxProcessEvent& event) {
        readerEnded = true;
        readerStatus = event.GetExitCode();
        CancelFileChooser();
    });
    AllowRealModalDialogs dialogs;
    frame->CallAfter([&] {
        const wxString command = wxString::Format("%s %lu %s", SONVYR_ACCESSIBLE_NAMES, wxGetProcessId(), listing);
        if (wxExecute(command, wxEXEC_ASYNC, &reader) <= 0) {
            ADD_FAILURE() << "could not start " << SONVYR_ACCESSIBLE_NAMES;
            CancelFileChooser();
        }
    });
    Click(player->FindWindow(wxID_SAVE));  // returns once the dialog is closed
    ASSERT_TRUE(readerEnded);
    EXPECT_EQ(readerStatus, 0);

    wxString text;
    ASSERT_TRUE(wxFFile(listing).ReadAll(&text, wxConvUTF8));
    wxRemoveFile(listing);
    const std::set<wxString> names = NamesIn(text);
    EXPECT_GT(names.count("Enregistrement au format mp3"), 0u) << "the dialog was not on the bus:\n" << text.utf8_string();
    for (const char* french : {"Nom :", "Autres emplacements", "Annuler", "Enregistrer"})
        EXPECT_GT(names.count(wxString::FromUTF8(french)), 0u) << french << " not read; the bus holds:\n" << text.utf8_string();
    EXPECT_EQ(names.count("Name:"), 0u);
    EXPECT_EQ(names.count("Other Locations"), 0u);
    DestroyAndWait(frame);
}
