// Runs GoogleTest inside the toolkit's real event loop. Toolkit asserts and
// GTK/GLib criticals and warnings become test failures, and a modal dialog
// that no wxTEST_DIALOG expects fails the test that showed it (and is
// answered with Cancel so that the run goes on). A top-level window that a
// test leaves behind fails it too, and is destroyed before the next test.
#include "GuiTestSupport.h"
#include "gui/PlayerApp.h"
#include "support/NoProxy.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
    ADD_FAILURE_AT(file.utf8_str(), line)
        << "toolkit assert in " << func.utf8_string() << ": " << cond.utf8_string() << " "
        << msg.utf8_string();
}

// The test running now, as "Suite.Name", or empty between tests.
std::string CurrentTestName()
{
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    return test ? std::string(test->test_suite_name()) + "." + test->name() : std::string();
}

// Diagnostics that arrived while no test was running; they fail the run.
std::atomic<int> g_diagnosticsOutsideTests{0};

// GTK and GLib report a misuse (a widget sized below its minimum, a page
// asked about after it left its notebook...) as a critical or a warning and
// carry on: each one fails the test during which it came, which the message
// names. GTK logs through GLib's structured log, so this is the log writer;
// every message is still printed as usual.
GLogWriterOutput FailOnGtkDiagnostic(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer)
{
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) {
        std::string domain = "?", message;
        for (gsize i = 0; i < count; ++i) {
            const std::string key = fields[i].key;
            const auto* value = static_cast<const char*>(fields[i].value);
            if (key == "GLIB_DOMAIN" && value)
                domain = value;
            else if (key == "MESSAGE" && value)
                message = fields[i].length < 0 ? std::string(value) : std::string(value, fields[i].length);
        }
        const char* kind = level & G_LOG_LEVEL_WARNING ? "warning" : "critical";
        const std::string test = CurrentTestName();
        if (test.empty()) {
            ++g_diagnosticsOutsideTests;
            std::fprintf(stderr, "\n*** %s-%s outside any test: %s\n", domain.c_str(), kind, message.c_str());
        } else {
            ADD_FAILURE() << domain << "-" << kind << " while running " << test << ": " << message;
        }
    }
    return g_log_writer_default(level, fields, count, nullptr);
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

// Ends the run when one test takes far too long, naming it, so that a hang
// shows as a failure of that test rather than as a silent time-out.
class HangWatchdog : public testing::EmptyTestEventListener
{
public:
    explicit HangWatchdog(int limitSeconds) : m_limit(limitSeconds), m_thread([this] { Watch(); }) {}
    ~HangWatchdog() override
    {
        m_done = true;
        m_thread.join();
    }

private:
    void OnTestStart(const testing::TestInfo& test) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_name = std::string(test.test_suite_name()) + "." + test.name();
        m_started = std::chrono::steady_clock::now();
        m_running = true;
    }
    void OnTestEnd(const testing::TestInfo&) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
    }
    void Watch()
    {
        while (!m_done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_running && std::chrono::steady_clock::now() - m_started > std::chrono::seconds(m_limit)) {
                std::fprintf(stderr, "\n*** %s still running after %d s: stopping the run\n", m_name.c_str(), m_limit);
                std::fflush(stderr);
                std::_Exit(3);
            }
        }
    }

    const int m_limit;
    std::mutex m_mutex;
    std::string m_name;
    std::chrono::steady_clock::time_point m_started;
    bool m_running = false;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// Destroys the top-level windows that a test, or a suite's set-up, left
// behind, and fails it for each: the tests after it start without them (a
// main window left over by an assertion that ended its test early would keep
// the media controls' bus name from every later window). Windows already
// being destroyed are only waited for.
class LeftWindowSweeper : public testing::EmptyTestEventListener
{
private:
    using Windows = std::vector<wxWeakRef<wxTopLevelWindow>>;

    void OnTestSuiteStart(const testing::TestSuite&) override { m_beforeSuite = Existing(); }
    void OnTestStart(const testing::TestInfo&) override { m_beforeTest = Existing(); }
    void OnTestEnd(const testing::TestInfo&) override { Sweep(m_beforeTest); }
    void OnTestSuiteEnd(const testing::TestSuite&) override { Sweep(m_beforeSuite); }

    static Windows Existing()
    {
        Windows windows;
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* topLevel = dynamic_cast<wxTopLevelWindow*>(window))
                windows.emplace_back(topLevel);
        return windows;
    }

    static std::string Describe(wxTopLevelWindow* window)
    {
        int status = 0;
        char* demangled = abi::__cxa_demangle(typeid(*window).name(), nullptr, nullptr, &status);
        std::string kind = status == 0 && demangled ? demangled : typeid(*window).name();
        std::free(demangled);
        return kind + " \"" + window->GetTitle().utf8_string() + "\"";
    }

    static void Sweep(const Windows& before)
    {
        const auto existedBefore = [&](wxTopLevelWindow* window) {
            return std::any_of(before.begin(), before.end(), [&](const auto& old) { return old.get() == window; });
        };
        Windows going;
        std::string leaked;
        for (const wxWeakRef<wxTopLevelWindow>& window : Existing()) {
            if (existedBefore(window.get()))
                continue;
            going.push_back(window);
            if (window->IsBeingDeleted() || wxTheApp->IsScheduledForDestruction(window.get()))
                continue;
            leaked += (leaked.empty() ? "" : ", ") + Describe(window.get());
            window->Destroy();
        }
        if (!leaked.empty())
            ADD_FAILURE() << "leaked windows: " << leaked;
        const auto gone = [&] {
            return std::all_of(going.begin(), going.end(), [](const auto& window) { return !window; });
        };
        // Generous: a window may wait for its loads and its sound to stop.
        if (!WaitFor(gone, 30000))
            ADD_FAILURE() << "windows left behind still there 30 s after being destroyed";
    }

    Windows m_beforeSuite;
    Windows m_beforeTest;
};

// The program's own exit handling (PlayerApp::OnExit) stays in force.
class GuiTestApp : public PlayerApp
{
public:
    bool OnInit() override
    {
        PrepareToolkit();  // as the program does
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
        return g_diagnosticsOutsideTests > 0 ? 1 : m_result;
    }
    int OnExit() override
    {
        m_hook.Unregister();
        return PlayerApp::OnExit();
    }

private:
    UnexpectedDialogHook m_hook;
    int m_result = 1;
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(GuiTestApp);

int main(int argc, char** argv)
{
    ClearProxyVariables();  // before any thread may read the environment
    testing::InitGoogleTest(&argc, argv);
    // Before the toolkit starts, so that even its start-up is watched.
    g_log_set_writer_func(FailOnGtkDiagnostic, nullptr, nullptr);
    // Released by GoogleTest at exit.
    testing::UnitTest::GetInstance()->listeners().Append(new HangWatchdog(180));
    // After the watchdog: listeners hear of a test's end in reverse order,
    // so the watchdog still watches the sweep.
    testing::UnitTest::GetInstance()->listeners().Append(new LeftWindowSweeper);
    return wxEntry(argc, argv);
}
