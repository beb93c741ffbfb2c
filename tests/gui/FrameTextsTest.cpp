// Every labelled frame of the main window at its default size: the frame's
// own label and every text inside the frame show whole, clear of the frame's
// line. ctest runs this again in the dark theme.
#include "GuiTestSupport.h"
#include "gui/MainFrame.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/notebook.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <vector>

namespace {

// Room left between a text and the frame's line, in pixels.
const int kClearance = 2;
// Room left between the end of a frame's label and the frame's right edge:
// some of the frame's top line shows past the label.
const int kLabelRoom = 6;

template <typename T>
void Collect(wxWindow* window, std::vector<T*>& found)
{
    for (wxWindow* child : window->GetChildren()) {
        if (auto* match = dynamic_cast<T*>(child))
            found.push_back(match);
        Collect(child, found);
    }
}

GtkAllocation Allocation(GtkWidget* widget)
{
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    return allocation;
}

// The frame's label as GTK draws it: given all the width it asks for, and
// ending before the frame does.
void ExpectLabelShowsWhole(wxStaticBox* box)
{
    const std::string label = box->GetLabelText().utf8_string();
    GtkWidget* frame = GTK_WIDGET(box->GetHandle());
    GtkWidget* text = gtk_frame_get_label_widget(GTK_FRAME(frame));
    ASSERT_NE(text, nullptr) << label;
    int minimum = 0, natural = 0;
    gtk_widget_get_preferred_width(text, &minimum, &natural);
    const GtkAllocation drawn = Allocation(text), outline = Allocation(frame);
    EXPECT_GE(drawn.width, natural) << "the label \"" << label << "\" is cut";
    EXPECT_LE(drawn.x + drawn.width + kLabelRoom, outline.x + outline.width)
        << "the label \"" << label << "\" runs into its frame's right edge";
}

// Every static text lying on the frame lies inside its line, with room.
void ExpectTextsInside(wxStaticBox* box, const std::vector<wxStaticText*>& texts)
{
    int top = 0, other = 0;
    box->GetBordersForSizer(&top, &other);
    const wxRect outline = box->GetScreenRect();
    wxRect inside = outline;
    inside.x += other + kClearance;
    inside.width -= 2 * (other + kClearance);
    inside.y += top;
    inside.height -= top + other + kClearance;
    for (wxStaticText* text : texts) {
        const wxString shown = text->GetLabelText();
        if (shown.empty() || !text->IsShownOnScreen() || !outline.Intersects(text->GetScreenRect()))
            continue;
        const std::string name = shown.utf8_string();
        const wxRect place = text->GetScreenRect();
        EXPECT_TRUE(inside.Contains(place))
            << "\"" << name << "\" at x " << place.x << ".." << place.GetRight() << ", y " << place.y << ".."
            << place.GetBottom() << "; inside \"" << box->GetLabelText().utf8_string() << "\": x " << inside.x
            << ".." << inside.GetRight() << ", y " << inside.y << ".." << inside.GetBottom();
        EXPECT_LE(text->GetTextExtent(shown).x, text->GetClientSize().x) << "\"" << name << "\" is cut";
    }
}

}  // namespace

TEST(FrameTexts, EveryTextShowsWholeInsideItsFrame)
{
    auto* frame = new MainFrame();
    frame->Show();
    wxNotebook* notebook = frame->GetNotebook();
    size_t framesSeen = 0;
    for (size_t page = 0; page < notebook->GetPageCount(); ++page) {
        notebook->SetSelection(page);
        std::vector<wxStaticBox*> boxes;
        Collect(notebook->GetPage(page), boxes);
        ASSERT_FALSE(boxes.empty()) << "page " << page;
        // Laid out and drawn: GTK has placed every frame's label.
        ASSERT_TRUE(WaitFor([&] {
            for (wxStaticBox* box : boxes) {
                GtkWidget* label = gtk_frame_get_label_widget(GTK_FRAME(box->GetHandle()));
                if (!label || !gtk_widget_get_mapped(label) || Allocation(label).width <= 1)
                    return false;
            }
            return true;
        })) << "page " << page;
        std::vector<wxStaticText*> texts;
        Collect(notebook->GetPage(page), texts);
        for (wxStaticBox* box : boxes) {
            SCOPED_TRACE(box->GetLabelText().utf8_string());
            ExpectLabelShowsWhole(box);
            ExpectTextsInside(box, texts);
            ++framesSeen;
        }
    }
    // Bienvenue, Mode d'emploi; the search page's three and its two
    // loaders'; Sound player, PlayList, Gestion Playlist.
    EXPECT_GE(framesSeen, 10u);
    DestroyAndWait(frame);
}
