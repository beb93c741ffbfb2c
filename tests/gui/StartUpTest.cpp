// The program started with no arguments, as its menu entry starts it: once
// its main window is mapped, neither the HTTP module (libcurl) nor the audio
// module (SDL), nor any library they bring, is in its memory.
#include "ProgramRun.h"

#include <gtest/gtest.h>
// After the test library: Xlib's macros (None, Bool...) would break it.
#include <X11/Xlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadWhole(const std::string& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

TEST(StartUp, TheWindowShowsBeforeTheHttpAndAudioLibrariesAreLoaded)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, True);

    bool shown = false;
    std::string maps;
    {
        ProgramRun program({});
        ASSERT_GT(program.Pid(), 0);
        shown = WaitForWindowOf(display, program.Pid(), std::chrono::seconds(30)) != 0;
        maps = ReadWhole("/proc/" + std::to_string(program.Pid()) + "/maps");
    }  // ended
    XCloseDisplay(display);

    ASSERT_TRUE(shown) << "the program's window never came up";
    ASSERT_NE(maps.find("libgtk-3"), std::string::npos) << "not the program's memory map:\n" << maps;
    EXPECT_EQ(maps.find("sonvyr-http"), std::string::npos) << "the HTTP module was loaded before the window";
    EXPECT_EQ(maps.find("libcurl"), std::string::npos) << "libcurl was loaded before the window";
    EXPECT_EQ(maps.find("sonvyr-audio"), std::string::npos) << "the audio module was loaded before the window";
    EXPECT_EQ(maps.find("libSDL2"), std::string::npos) << "SDL was loaded before the window";
}
