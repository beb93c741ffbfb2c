// The real program's command line: its own options are answered without a
// display, GTK's reach GTK, anything else is refused.
#include "ProgramRun.h"
#include "desktop/CommandLine.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
// After the test library: Xlib's macros (None, Bool...) would break it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;

TEST(ProgramCommandLine, HelpAndVersionAnswerWithoutADisplayAndUnknownOptionsAreRefused)
{
    const struct {
        std::vector<std::string> arguments;
        int status;
        const char* out;  // what the standard output starts with
        const char* err;  // what the error output starts with
    } cases[] = {
        {{"--help"}, 0, "Utilisation : wxsonvyr-player [--help] [--version]\n", ""},
        {{"-h"}, 0, "Utilisation : wxsonvyr-player", ""},
        {{"--version"}, 0, "wxsonvyr-player " SONVYR_VERSION "\n", ""},
        {{"--frobnicate"}, 2, "", "wxsonvyr-player : option inconnue « --frobnicate »\nUtilisation : "},
        {{"--display"}, 2, "", "wxsonvyr-player : l'option « --display » demande une valeur\n"},
        {{"chanson.mp3"}, 2, "", "wxsonvyr-player : argument inattendu « chanson.mp3 »"},
    };
    for (const auto& c : cases) {
        // No display to open and no bus to ask: an answer that needed
        // either would fail or hang.
        ProgramRun program(c.arguments, ProgramRun::Output::kCaptured,
                           {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR=/nonexistent"});
        const int status = program.WaitForEnd(30s);
        EXPECT_EQ(status, c.status) << c.arguments[0] << "\n" << program.Err();
        EXPECT_EQ(program.Out().rfind(c.out, 0), 0u) << c.arguments[0] << ": " << program.Out();
        EXPECT_EQ(program.Err().rfind(c.err, 0), 0u) << c.arguments[0] << ": " << program.Err();
        if (!*c.out) {
            EXPECT_EQ(program.Out(), "") << c.arguments[0];
        }
        if (!*c.err) {
            EXPECT_EQ(program.Err(), "") << c.arguments[0];
        }
    }
}

TEST(ProgramCommandLine, EveryOptionGtkListsIsLetThrough)
{
    GOptionContext* context = g_option_context_new(nullptr);
    GOptionGroup* gtk = gtk_get_option_group(FALSE);
    g_option_context_add_group(context, gtk);
    gchar* help = g_option_context_get_help(context, FALSE, gtk);
    std::istringstream lines(help);
    g_free(help);
    g_option_context_free(context);

    int options = 0;
    for (std::string line; std::getline(lines, line);) {
        // "  --display=DISPLAY        X display to use"
        if (line.rfind("  --", 0) != 0)
            continue;
        std::string option = line.substr(2, line.find(' ', 2) - 2);
        ++options;
        if (option.find('=') != std::string::npos)
            option = option.substr(0, option.find('=') + 1) + "valeur";
        const char* argv[] = {"wxsonvyr-player", option.c_str()};
        const CommandRequest request = ReadCommandLine(2, argv);
        EXPECT_EQ(request.action, CommandAction::kRun) << option << ": " << request.problem;
    }
    EXPECT_GE(options, 3) << "GTK's help lists no options";
}

TEST(ProgramCommandLine, GtkOptionsReachGtk)
{
    const std::unique_ptr<Display, int (*)(Display*)> opened(XOpenDisplay(nullptr), &XCloseDisplay);
    Display* const display = opened.get();
    ASSERT_NE(display, nullptr);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, True);
    const std::string name = DisplayString(display);
    {
        // The display named by option only; the window's class by option too.
        ProgramRun program({"--display", name, "--class", "LecteurEssai", "--name=lecteur-essai"},
                           ProgramRun::Output::kShown, {"DISPLAY"});
        const Window window = WaitForWindowOf(display, program.Pid(), 30s);
        ASSERT_NE(window, 0u) << "no window on " << name;
        XClassHint hint{};
        ASSERT_TRUE(XGetClassHint(display, window, &hint));
        EXPECT_STREQ(hint.res_name, "lecteur-essai");
        EXPECT_STREQ(hint.res_class, "LecteurEssai");
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
}
