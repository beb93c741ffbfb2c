// The native song list on a real window: rows, the current song's looks,
// renaming from the keyboard, and rows dragged with the pointer (XTest
// through wxUIActionSimulator).
#include "GuiTestSupport.h"
#include "gui/SongListView.h"
#include "model/TextContrast.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include <utility>

namespace {

std::vector<SongRow> FourSongs(int current)
{
    std::vector<SongRow> rows;
    const char* titles[] = {"Aube", "Brume", "Crépuscule", "Dune"};
    for (int i = 0; i < 4; ++i) {
        SongRow row;
        row.id = SongId(100 + i);
        row.title = wxString::FromUTF8(titles[i]);
        row.current = i == current;
        row.state = row.current ? "en cours" : "";
        rows.push_back(row);
    }
    return rows;
}

class SongListViewTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_frame = new wxFrame(nullptr, wxID_ANY, "Liste", wxDefaultPosition, wxSize(400, 300));
        SongListView::Options options;
        options.name = "Liste de lecture";
        options.renamable = true;
        options.reorderable = true;
        m_list = new SongListView(m_frame, wxID_ANY, options);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(m_list, 1, wxEXPAND);
        m_frame->SetSizer(sizer);
        m_frame->Show();
        m_list->ShowRows(FourSongs(1));
        m_list->SetRenameHandler([this](SongId id, const wxString& title) {
            m_renamed.emplace_back(id, title);
            return true;
        });
        m_list->SetDropHandler([this](SongId id, int onto) { m_dropped.emplace_back(id, onto); });
        m_list->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this](wxDataViewEvent& event) {
            m_activated.push_back(m_list->RowAt(int(Model()->GetRow(event.GetItem()))).id);
        });
    }
    void TearDown() override { DestroyAndWait(m_frame); }

    // The window takes the keyboard and the pointer's drags as under a
    // window manager, and the list the focus.
    void FocusList()
    {
        ASSERT_TRUE(ManageLikeAWindowManager(m_frame));
        m_list->SetFocus();
        ASSERT_TRUE(WaitFor([&] { return wxWindow::FindFocus() == m_list; }));
    }

    wxDataViewIndexListModel* Model() const { return static_cast<wxDataViewIndexListModel*>(m_list->GetModel()); }
    wxDataViewItem Item(int row) const { return Model()->GetItem(unsigned(row)); }
    wxString Shown(int row, unsigned column) const
    {
        wxVariant value;
        Model()->GetValueByRow(value, unsigned(row), column);
        return value.GetString();
    }
    // The middle of `row`'s title on the screen.
    wxPoint OnScreen(int row) const
    {
        const wxRect rect = m_list->GetItemRect(Item(row), m_list->TitleColumn());
        return m_list->ClientToScreen(rect.GetPosition() + wxPoint(10, rect.height / 2));
    }
    void PressKey(int key, int modifiers = wxMOD_NONE) { m_user.Char(key, modifiers); }

    wxFrame* m_frame = nullptr;
    SongListView* m_list = nullptr;
    std::vector<std::pair<SongId, wxString>> m_renamed;
    std::vector<std::pair<SongId, int>> m_dropped;
    std::vector<SongId> m_activated;
    wxUIActionSimulator m_user;
};

}  // namespace

TEST_F(SongListViewTest, EachSongIsARowWithItsTitleAndState)
{
    ASSERT_EQ(m_list->RowCount(), 4);
    EXPECT_EQ(Shown(2, 0), wxString::FromUTF8("Crépuscule"));
    EXPECT_EQ(Shown(1, 1), "en cours");
    EXPECT_EQ(Shown(0, 1), "");

    // New rows keep the selection on the same song, wherever it goes.
    m_list->SelectRow(2);
    std::vector<SongRow> rows = FourSongs(1);
    std::swap(rows[0], rows[2]);
    m_list->ShowRows(rows);
    EXPECT_EQ(m_list->SelectedRow(), 0);
    EXPECT_EQ(m_list->SelectedSong(), SongId(102));
    rows.pop_back();
    m_list->ShowRows(rows);
    EXPECT_EQ(m_list->RowCount(), 3);
    EXPECT_EQ(m_list->SelectedSong(), SongId(102));
}

TEST_F(SongListViewTest, TheCurrentSongReadsInBoldItalicAndItsColourFollowTheTheme)
{
    wxDataViewItemAttr attr;
    ASSERT_TRUE(Model()->GetAttrByRow(1, 0, attr));
    EXPECT_TRUE(attr.GetBold());
    EXPECT_TRUE(attr.GetItalic());
    ASSERT_TRUE(attr.HasColour());
    const wxColour text = attr.GetColour();
    const wxColour background = wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX);
    EXPECT_GE(ContrastRatio({text.Red(), text.Green(), text.Blue()},
                            {background.Red(), background.Green(), background.Blue()}),
              kReadableContrast);
    wxDataViewItemAttr plain;
    EXPECT_FALSE(Model()->GetAttrByRow(0, 0, plain));

    // Selected, it takes the theme's selection colours with its font.
    m_list->SelectRow(1);
    wxDataViewItemAttr selected;
    ASSERT_TRUE(Model()->GetAttrByRow(1, 0, selected));
    EXPECT_TRUE(selected.GetBold() && selected.GetItalic());
    EXPECT_FALSE(selected.HasColour());
}

TEST_F(SongListViewTest, TheTitleColumnTakesTheWidthOfTheLongestTitle)
{
    std::vector<SongRow> rows = FourSongs(3);
    rows[3].title = "Un titre bien plus long que les autres, le morceau courant";
    m_list->ShowRows(rows);
    wxFont bold = m_list->GetFont();
    bold.SetWeight(wxFONTWEIGHT_BOLD);
    bold.SetStyle(wxFONTSTYLE_ITALIC);
    int width = 0, height = 0;
    m_list->GetTextExtent(rows[3].title, &width, &height, nullptr, nullptr, &bold);
    EXPECT_TRUE(WaitFor([&] { return m_list->TitleColumn()->GetWidth() >= width; }))
        << m_list->TitleColumn()->GetWidth() << " < " << width;
}

TEST_F(SongListViewTest, EnterAndSpacePlayF2RenamesAndEscapeCancels)
{
    FocusList();
    m_list->SelectRow(2);
    PressKey(WXK_RETURN);
    ASSERT_TRUE(WaitFor([&] { return !m_activated.empty(); })) << "Enter did not activate the row";
    EXPECT_EQ(m_activated.front(), SongId(102));
    PressKey(WXK_SPACE);
    ASSERT_TRUE(WaitFor([&] { return m_activated.size() == 2; })) << "Space did not activate the row";
    EXPECT_EQ(wxWindow::FindFocus(), m_list) << "Space opened the title";
    m_activated.resize(1);
    EXPECT_TRUE(m_renamed.empty());

    PressKey(WXK_F2);
    ASSERT_TRUE(WaitFor([&] { return wxWindow::FindFocus() != m_list; })) << "F2 opened no editor";
    PressKey('a', wxMOD_CONTROL);
    m_user.Text("Nouveau");
    PressKey(WXK_RETURN);
    ASSERT_TRUE(WaitFor([&] { return !m_renamed.empty(); }));
    EXPECT_EQ(m_renamed.front(), std::make_pair(SongId(102), wxString("Nouveau")));
    EXPECT_EQ(Shown(2, 0), "Nouveau");
    EXPECT_EQ(m_activated.size(), 1u) << "the Enter that ends the edit plays nothing";

    ASSERT_TRUE(WaitFor([&] { return wxWindow::FindFocus() == m_list; }));
    PressKey(WXK_F2);
    ASSERT_TRUE(WaitFor([&] { return wxWindow::FindFocus() != m_list; }));
    m_user.Text("Abandon");
    PressKey(WXK_ESCAPE);
    ASSERT_TRUE(WaitFor([&] { return wxWindow::FindFocus() == m_list; }));
    RunEventLoopFor(100);
    EXPECT_EQ(m_renamed.size(), 1u);
    EXPECT_EQ(Shown(2, 0), "Nouveau");
}

TEST_F(SongListViewTest, ARowDraggedWithThePointerFallsOnAnother)
{
    FocusList();
    ASSERT_TRUE(WaitFor([&] { return m_list->GetItemRect(Item(3), m_list->TitleColumn()).height > 0; }));
    // The row GTK highlights as the drop place while the pointer moves.
    const auto highlighted = [&] {
        GtkTreePath* path = nullptr;
        GtkTreeViewDropPosition place;
        gtk_tree_view_get_drag_dest_row(GTK_TREE_VIEW(m_list->GtkGetTreeView()), &path, &place);
        const int row = path ? gtk_tree_path_get_indices(path)[0] : -1;
        if (path)
            gtk_tree_path_free(path);
        return row;
    };
    // Down, and up: the middle of a row is the row itself.
    for (const auto& [from, onto] : {std::pair{0, 2}, {3, 1}}) {
        m_dropped.clear();
        const wxPoint start = OnScreen(from), end = OnScreen(onto);
        // GTK starts a drag once the pointer has gone a few pixels. On a
        // loaded machine it may take the motion for a click that moved: the
        // pointer then goes back and tries once more, as a user would.
        bool dragging = false;
        for (int attempt = 0; attempt < 2 && !dragging; ++attempt) {
            m_user.MouseMove(start);
            WaitFor([&] { return wxGetMousePosition() == start; }, 1000);
            m_user.MouseDown();
            for (int step = 1; step <= 10; ++step) {
                const wxPoint at = start + (end - start) * step / 10;
                m_user.MouseMove(at);
                WaitFor([&] { return wxGetMousePosition() == at; }, 1000);
            }
            dragging = WaitFor([&, onto = onto] { return highlighted() == onto; });
            if (!dragging)
                m_user.MouseUp();  // never leave the button down for the next test
        }
        ASSERT_TRUE(dragging) << "the drag is over row " << highlighted();
        m_user.MouseUp();
        ASSERT_TRUE(WaitFor([&] { return !m_dropped.empty(); })) << "no drop from row " << from;
        EXPECT_EQ(m_dropped.front(), std::make_pair(SongId(100 + from), onto));
        ASSERT_TRUE(WaitFor([&] { return highlighted() == -1; })) << "the drag is not over";
    }
}

TEST_F(SongListViewTest, AClickOnTheSelectedTitleOpensItForRenaming)
{
    FocusList();
    ASSERT_TRUE(WaitFor([&] { return m_list->GetItemRect(Item(3), m_list->TitleColumn()).height > 0; }));
    // Two clicks, never one double-click, however quick the test is.
    GtkSettings* settings = gtk_settings_get_default();
    gint doubleClickMs = 0;
    g_object_get(settings, "gtk-double-click-time", &doubleClickMs, nullptr);
    g_object_set(settings, "gtk-double-click-time", 0, nullptr);

    m_user.MouseMove(OnScreen(2));
    m_user.MouseClick();
    EXPECT_TRUE(WaitFor([&] { return m_list->SelectedRow() == 2; }));
    m_user.MouseClick();
    EXPECT_TRUE(WaitFor([&] { return wxWindow::FindFocus() != m_list; })) << "no editor opened";
    m_user.Text("Par clic");
    PressKey(WXK_RETURN);
    EXPECT_TRUE(WaitFor([&] { return !m_renamed.empty(); }));
    if (!m_renamed.empty()) {
        EXPECT_EQ(m_renamed.front().first, SongId(102));
    }
    EXPECT_TRUE(m_activated.empty()) << "the second click played the song";
    g_object_set(settings, "gtk-double-click-time", doubleClickMs, nullptr);
}

// A row chosen (to be scrolled into sight), then gone with new rows before
// the toolkit was next idle: nothing is scrolled, and GTK says nothing.
TEST_F(SongListViewTest, ARowGoneBeforeItWasScrolledIntoSightTroublesNothing)
{
    m_list->SelectRow(3);
    wxTheApp->ProcessPendingEvents();  // what SelectRow put off, not the idle time
    std::vector<SongRow> two = FourSongs(-1);
    two.resize(2);
    m_list->ShowRows(two);
    RunEventLoopFor(100);
    EXPECT_EQ(m_list->RowCount(), 2);
}
