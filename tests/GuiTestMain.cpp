// Runs GoogleTest inside the toolkit's real event loop. Toolkit asserts become
// test failures, and a modal dialog that no wxTEST_DIALOG expects fails the
// test that showed it (and is answered with Cancel so that the run goes on).
#include "GuiTestSupport.h"
#include "app/MyApp.h"

#include <gtest/gtest.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/socket.h>

namespace {

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str(), line)
        << "toolkit assert in " << func.utf8_string() << ": " << cond.utf8_string() << " "
        << msg.utf8_string();
}

class UnexpectedDialogHook : public wxModalDialogHook
{
protected:
    int Enter(wxDialog* dialog) override
    {
        if (AllowRealModalDialogs::Active())
            return wxID_NONE;
        wxString what = dialog->GetTitle();
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog))
            what += " / " + box->GetMessage();
        ADD_FAILURE() << "unexpected modal dialog: " << what.utf8_string();
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

// The program's own exit handling (MyApp::OnExit) stays in force.
class GuiTestApp : public MyApp
{
public:
    bool OnInit() override
    {
        wxSocketBase::Initialize();
        wxSetAssertHandler(FailOnAssert);
        // Toolkit errors go to stderr, not to message boxes.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        m_hook.Register();
        // Tests create and destroy main windows; only they end the loop.
        SetExitOnFrameDelete(false);
        CallAfter([this] {
            m_result = RUN_ALL_TESTS();
            ExitMainLoop();
        });
        return true;
    }
    int OnRun() override
    {
        wxApp::OnRun();
        return m_result;
    }
    int OnExit() override
    {
        m_hook.Unregister();
        return MyApp::OnExit();
    }

private:
    UnexpectedDialogHook m_hook;
    int m_result = 1;
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(GuiTestApp);

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    return wxEntry(argc, argv);
}
