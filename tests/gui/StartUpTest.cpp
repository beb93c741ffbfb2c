// The program started with no arguments, as its menu entry starts it: once
// its main window is mapped, neither the HTTP module (libcurl) nor the audio
// module (SDL), nor any library they bring, is in its memory.
#include <gtest/gtest.h>
// After the test library: Xlib's macros (None, Bool...) would break it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The process that owns `window`, as GTK names it; 0 when unnamed.
long WindowPid(Display* display, Window window)
{
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data && count == 1 && format == 32)
        pid = *reinterpret_cast<long*>(data);
    if (data)
        XFree(data);
    return pid;
}

// True once a top-level window of `pid` is mapped; false when the program
// ends first or `limit` passes.
bool WaitForWindowOf(Display* display, pid_t pid, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect && WindowPid(display, event.xmap.window) == pid)
                return true;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return false;  // it ended
        pollfd x{ConnectionNumber(display), POLLIN, 0};
        poll(&x, 1, 100);
    }
    return false;
}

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

    const pid_t program = fork();
    if (program == 0) {
        execl(SONVYR_PROGRAM, SONVYR_PROGRAM, static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(program, 0);
    const bool shown = WaitForWindowOf(display, program, std::chrono::seconds(30));
    const std::string maps = ReadWhole("/proc/" + std::to_string(program) + "/maps");
    kill(program, SIGTERM);
    waitpid(program, nullptr, 0);
    XCloseDisplay(display);

    ASSERT_TRUE(shown) << "the program's window never came up";
    ASSERT_NE(maps.find("libgtk-3"), std::string::npos) << "not the program's memory map:\n" << maps;
    EXPECT_EQ(maps.find("sonvyr-http"), std::string::npos) << "the HTTP module was loaded before the window";
    EXPECT_EQ(maps.find("libcurl"), std::string::npos) << "libcurl was loaded before the window";
    EXPECT_EQ(maps.find("sonvyr-audio"), std::string::npos) << "the audio module was loaded before the window";
    EXPECT_EQ(maps.find("libSDL2"), std::string::npos) << "SDL was loaded before the window";
}
