// The main window as a screen reader reads it, through the accessibility
// bus, with three songs loaded: every control named, no two alike, every
// label tied to what it names. Run by its own test entry
// (gui_tests_accessibility), where GTK is bridged to the bus; the other
// runs turn the bridge off and skip it.
#include "AccessibleTree.h"
#include "GuiTestSupport.h"
#include "catalogue/ServiceHost.h"
#include "gui/MainFrame.h"
#include "gui/PlayerPanel.h"
#include "gui/SearchPanel.h"
#include "gui/SongListView.h"
#include "model/PlayerMath.h"
#include "player/Player.h"
#include "support/CatalogueService.h"

#include <gtest/gtest.h>
#include <wx/listbox.h>
#include <wx/regex.h>

#include <algorithm>
#include <map>

namespace {

// Parts of a control that a screen reader reads with it, not as controls:
// a list's rows and header, a notebook's tabs, scroll bars.
bool IsControl(const AccessibleNode& node)
{
    static const std::set<std::string> parts = {"table cell", "table column header", "table row header",
                                                "page tab", "scroll bar", "list item", "tree item"};
    static const std::set<std::string> alwaysControls = {"progress bar", "slider", "table", "tree table",
                                                         "list", "list box"};
    if (parts.count(node.role))
        return false;
    return node.Has("focusable") || alwaysControls.count(node.role);
}

// One window for the whole suite, read once after three songs have loaded.
// (A window destroyed after the bus has read it leaves its notebook's tab
// objects behind on the bus, dead, and GTK complains when the next read
// reaches them: one window per run, as in the program itself.)
class Accessibility : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!AccessibilityBridgeOn())
            return;
        s_world = new World;
        s_world->Start();
    }
    static void TearDownTestSuite()
    {
        delete s_world;
        s_world = nullptr;
    }
    void SetUp() override
    {
        if (!AccessibilityBridgeOn())
            GTEST_SKIP() << "the accessibility bridge is off (NO_AT_BRIDGE or GTK_A11Y=none)";
        ASSERT_TRUE(s_world && s_world->error.empty()) << (s_world ? s_world->error : "");
    }

    struct World
    {
        void Start()
        {
            CatalogueService::Settings settings;
            settings.songSeconds = 2;
            settings.rate = 8000;  // a few seconds a song: time to read the queue
            service = std::make_unique<CatalogueService>(settings);
            if (!service->IsRunning()) {
                error = "the catalogue service did not start";
                return;
            }
            SetServiceHostForTesting(service->HostPort());
            frame = new MainFrame();
            frame->Show();
            SearchFor(frame->GetSearchPage(), "les");
            SongListView* playlist = frame->GetPlayerPage()->GetList();
            const SearchPageWindows search(frame->GetSearchPage());
            for (int row : {0, 1, 2}) {
                DoubleClickResult(frame->GetSearchPage(), row);
                queued.push_back(search.results->GetString(row).utf8_string());
            }
            if (!WaitFor([&] { return search.queue->RowCount() == 3 && search.queue->RowAt(0).state != "en attente"; })) {
                error = "three songs were not queued";
                return;
            }
            queueTree = AccessibleTree::ReadThisProgram(error);
            // Songs join the playlist as they are found: read it once all have arrived.
            if (!WaitFor([&] { return playlist->RowCount() == 3 && search.LoadsIdle(); }, 60000)) {
                error = "three songs did not load";
                return;
            }
            tree = AccessibleTree::ReadThisProgram(error);
            for (const AccessibleNode& node : tree.Nodes())
                if (node.parent.empty() && node.name.rfind("wxSonvyr Player", 0) == 0)
                    window = &node;
            if (error.empty() && !window)
                error = "the main window is not on the bus:\n" + tree.Dump();
            if (window)
                inWindow = tree.Below(*window);
        }
        ~World()
        {
            if (frame)
                DestroyAndWait(frame);
        }

        ScopedServiceHost host;
        std::unique_ptr<CatalogueService> service;
        MainFrame* frame = nullptr;
        std::string error;
        std::vector<std::string> queued;  // the titles, in the order queued
        AccessibleTree queueTree;         // read while they load
        AccessibleTree tree;              // read once they have loaded
        const AccessibleNode* window = nullptr;
        std::vector<const AccessibleNode*> inWindow;
    };
    static World* s_world;

    const AccessibleTree& Tree() const { return s_world->tree; }
    const std::vector<const AccessibleNode*>& InWindow() const { return s_world->inWindow; }

    std::vector<const AccessibleNode*> Controls() const
    {
        std::vector<const AccessibleNode*> controls;
        for (const AccessibleNode* node : InWindow())
            if (IsControl(*node))
                controls.push_back(node);
        return controls;
    }

    const AccessibleNode* Control(const std::string& role, const std::string& name) const
    {
        for (const AccessibleNode* node : InWindow())
            if (node->role == role && node->name == name)
                return node;
        return nullptr;
    }
};

Accessibility::World* Accessibility::s_world = nullptr;

}  // namespace

TEST_F(Accessibility, EveryControlHasANameOfItsOwn)
{
    std::map<std::string, const AccessibleNode*> byName;
    for (const AccessibleNode* control : Controls()) {
        EXPECT_FALSE(control->name.empty()) << "nameless control: " << Tree().Describe(*control);
        if (control->name.empty())
            continue;
        const auto [first, unique] = byName.emplace(control->name, control);
        EXPECT_TRUE(unique) << "two controls named \"" << control->name << "\":\n  " << Tree().Describe(*first->second)
                            << "\n  " << Tree().Describe(*control);
    }

    // The controls whose names the toolkit could not give, by role.
    const std::pair<const char*, const char*> named[] = {
        {"push button", "Annuler le chargement 1"},
        {"push button", "Annuler le chargement 2"},
        {"progress bar", "Progression du chargement 1"},
        {"progress bar", "Progression du chargement 2"},
        {"slider", "Position"},
        {"slider", "Volume"},
        {"text", "Mots clefs à rechercher"},
        {"table", "Résultats de la recherche"},
    };
    for (const auto& [role, name] : named)
        EXPECT_NE(Control(role, name), nullptr) << "no " << role << " named \"" << name << "\"\n" << Tree().Dump();
}

TEST_F(Accessibility, EveryLabelNamesTheControlItStandsBy)
{
    for (const AccessibleNode* label : InWindow()) {
        if (label->role != "label")
            continue;
        const std::vector<std::string> targets = label->Related("label-for");
        EXPECT_FALSE(targets.empty()) << "a label that names nothing: " << Tree().Describe(*label);
        for (const std::string& id : targets) {
            const AccessibleNode* target = Tree().Find(id);
            ASSERT_NE(target, nullptr) << "a label names something off the window: " << Tree().Describe(*label);
            // A control, not the frame around it nor the label's own box.
            EXPECT_TRUE(IsControl(*target) && target->id != label->parent)
                << Tree().Describe(*label) << "\n  names " << Tree().Describe(*target);
            const std::vector<std::string> back = target->Related("labelled-by");
            EXPECT_NE(std::find(back.begin(), back.end(), label->id), back.end())
                << Tree().Describe(*target) << "\n  does not say it is labelled by " << Tree().Describe(*label);
        }
    }

    // The titles of the boxes name what they frame.
    const std::pair<const char*, const char*> ties[] = {
        {"Mots clefs à rechercher : ", "Mots clefs à rechercher"},
        {"Fichiers à charger : ", "Fichiers à charger"},
        {"Chargement fichier (thread 1) : ", "Progression du chargement 1"},
        {"Chargement fichier (thread 2) : ", "Progression du chargement 2"},
        {"PlayList :", "Liste de lecture"},
        {"Volume", "Volume"},
    };
    for (const auto& [text, name] : ties) {
        const AccessibleNode* label = nullptr;
        for (const AccessibleNode* node : InWindow())
            if (node->role == "label" && node->name == text)
                label = node;
        ASSERT_NE(label, nullptr) << text;
        bool found = false;
        for (const std::string& id : label->Related("label-for"))
            found = found || Tree().Find(id)->name == name;
        EXPECT_TRUE(found) << Tree().Describe(*label) << " does not name \"" << name << "\"";
    }
    // The results box's title changes with the count; it names the list,
    // not the scrolled frame around it. So does the line under the list
    // that says why the results stop short (empty: they do not).
    const AccessibleNode* results = Control("table", "Résultats de la recherche");
    ASSERT_NE(results, nullptr);
    bool titled = false;
    for (const std::string& id : results->Related("labelled-by")) {
        const std::string& name = Tree().Find(id)->name;
        const bool title = name.rfind("Résultats : (", 0) == 0;
        titled = titled || title;
        EXPECT_TRUE(title || name.empty() || name.rfind("Résultats incomplets", 0) == 0) << name;
    }
    EXPECT_TRUE(titled) << Tree().Describe(*results);
}

TEST_F(Accessibility, ThePositionTextIsReadWithThePositionSlider)
{
    const AccessibleNode* slider = Control("slider", "Position");
    ASSERT_NE(slider, nullptr);
    // The first song waits in the player: its length, as the player knows
    // it, shows (a song opened while its bytes arrive may not know it yet).
    const player::Player& model = s_world->frame->GetPlayerPage()->GetModel();
    EXPECT_EQ(slider->description, FormatPlayerPosition(0, model.LengthMs()))
        << Tree().Describe(*slider);
}

namespace {

// The rows of the table named `name`: the texts of its cells, row by row.
std::vector<std::vector<std::string>> RowsOf(const AccessibleTree& tree, const std::string& name, int columns)
{
    std::vector<std::vector<std::string>> rows;
    const AccessibleNode* table = tree.Named("table", name);
    if (!table)
        table = tree.Named("tree table", name);
    if (!table)
        return rows;
    std::vector<std::string> cells;
    for (const AccessibleNode* child : tree.Children(*table))
        if (child->role == "table cell")
            cells.push_back(child->name);
    for (size_t cell = 0; cell + columns <= cells.size(); cell += columns)
        rows.emplace_back(cells.begin() + long(cell), cells.begin() + long(cell + columns));
    return rows;
}

}  // namespace

TEST_F(Accessibility, EveryRowOfTheQueueAndThePlaylistIsReadWithItsTitle)
{
    const std::vector<std::string>& queued = s_world->queued;
    // While they load: each row, title and state, in the order queued (a
    // song may have finished meanwhile; a song that has not is read).
    const auto queue = RowsOf(s_world->queueTree, "Fichiers à charger", 2);
    ASSERT_FALSE(queue.empty()) << s_world->queueTree.Dump();
    size_t next = 0;
    for (const auto& row : queue) {
        while (next < queued.size() && queued[next] != row[0])
            ++next;
        ASSERT_LT(next, queued.size()) << "a queue row reads \"" << row[0] << "\"";
        EXPECT_TRUE(row[1] == "en attente" || row[1] == "chargement 1" || row[1] == "chargement 2") << row[1];
    }
    // Meanwhile a song found is in the playlist already: a row still
    // arriving says how far it has come ("chargement 42 %").
    const wxRegEx arriving("^((courant|en lecture|en pause), )?chargement [0-9]+ %$");
    for (const auto& row : RowsOf(s_world->queueTree, "Liste de lecture", 2)) {
        EXPECT_NE(std::find(queued.begin(), queued.end(), row[0]), queued.end()) << row[0];
        EXPECT_TRUE(row[1].empty() || row[1] == "courant" || arriving.Matches(wxString::FromUTF8(row[1]))) << row[1];
    }
    // Once loaded (in the order they were found): each song's title, the
    // current one, the first, said to be so.
    const auto playlist = RowsOf(Tree(), "Liste de lecture", 2);
    ASSERT_EQ(playlist.size(), 3u) << Tree().Dump();
    std::vector<std::string> titles;
    for (size_t row = 0; row < 3; ++row) {
        titles.push_back(playlist[row][0]);
        EXPECT_EQ(playlist[row][1], row == 0 ? "courant" : "") << row;
    }
    std::sort(titles.begin(), titles.end());
    std::vector<std::string> expected = queued;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(titles, expected);
    EXPECT_TRUE(RowsOf(Tree(), "Fichiers à charger", 2).empty()) << "the queue is empty once all have loaded";
}
