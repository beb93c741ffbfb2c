#include "GuiTestSupport.h"
#include "gui/MainFrame.h"
#include "gui/WelcomePanel.h"

#include <gtest/gtest.h>
#include <wx/filename.h>
#include <wx/notebook.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

namespace {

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

    std::vector<wxTextCtrl*> WelcomeBoxes() const
    {
        std::vector<wxTextCtrl*> boxes;
        for (wxWindow* child : m_frame->GetNotebook()->GetPage(0)->GetChildren())
            if (auto* text = dynamic_cast<wxTextCtrl*>(child))
                boxes.push_back(text);
        return boxes;
    }

    wxString m_oldCwd, m_dir;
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
        auto boxes = WelcomeBoxes();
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
    wxLogNull quiet;  // the toolkit logs the missing file
    Open();
    auto boxes = WelcomeBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[0]->IsEmpty());
    EXPECT_EQ(boxes[1]->GetValue(), "Notice");
    m_frame->GetNotebook()->SetSelection(2);
    EXPECT_TRUE(WaitFor([&] { return m_frame->GetTitle() == "wxSonvyr Player :: Lecture"; }));
}
