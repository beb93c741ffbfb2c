// Launch → main window on the screen: the median of five starts of the
// program, beside the median of five starts of an empty toolkit frame on the
// same display, so that the ratio holds on any machine.
//
//   xvfb-run -a bench/launch_bench PROGRAM [WORKING_DIR]
//
// A window counts as there when the X server maps it (a top-level window
// that is not a menu or a tooltip). Each program is then ended with SIGTERM.
#include <X11/Xlib.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const int kLaunches = 5;

// Milliseconds from starting `program` in `workdir` to its first window
// being mapped; a negative value when none came within 30 s, or the program
// ended first (`ended` then set).
double TimeToWindow(Display* display, const std::string& program, const std::string& workdir, bool* ended)
{
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, True);  // nothing from an earlier run counts
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        if (!workdir.empty() && chdir(workdir.c_str()) != 0)
            _exit(127);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    double elapsed = -1;
    const Clock::time_point deadline = start + std::chrono::seconds(30);
    while (elapsed < 0 && Clock::now() < deadline) {
        while (elapsed < 0 && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect)
                elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
        if (elapsed >= 0)
            break;
        if (waitpid(child, nullptr, WNOHANG) == child) {
            *ended = true;
            break;
        }
        pollfd x{ConnectionNumber(display), POLLIN, 0};
        poll(&x, 1, 100);
    }
    if (!*ended) {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
    }
    XSelectInput(display, DefaultRootWindow(display), NoEventMask);
    return elapsed;
}

// The median of five launches, printed with each one; negative on failure.
double MedianLaunch(Display* display, const char* name, const std::string& program, const std::string& workdir)
{
    std::vector<double> times;
    for (int i = 0; i < kLaunches; ++i) {
        bool ended = false;
        const double ms = TimeToWindow(display, program, workdir, &ended);
        if (ms < 0) {
            // A copy of the player already running on this session bus
            // takes a later start over: each start must be the first.
            std::fprintf(stderr, "%s: %s (%s)\n", name,
                         ended ? "ended without a window (a copy already running on this session bus? "
                                 "run the bench under dbus-run-session)"
                               : "no window within 30 s",
                         program.c_str());
            return -1;
        }
        times.push_back(ms);
    }
    std::printf("%s:", name);
    for (double ms : times)
        std::printf(" %.0f", ms);
    std::printf(" ms\n");
    std::sort(times.begin(), times.end());
    return times[kLaunches / 2];
}

// The empty frame program, built beside this one.
std::string EmptyFrameProgram()
{
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, length > 0 ? static_cast<size_t>(length) : 0);
    return path.substr(0, path.rfind('/') + 1) + "empty_frame";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [WORKING_DIR]   (on a display: xvfb-run -a)\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "no display: run under xvfb-run -a\n");
        return 2;
    }
    // No sound card on a virtual display; the program's sound set-up is
    // measured with SDL's silent driver unless told otherwise.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const std::string workdir = argc > 2 ? argv[2] : "";
    // Named from here, started from the working folder.
    char resolved[PATH_MAX];
    const std::string program = realpath(argv[1], resolved) ? resolved : argv[1];
    const double empty = MedianLaunch(display, "empty frame", EmptyFrameProgram(), workdir);
    const double launch = MedianLaunch(display, "program", program, workdir);
    XCloseDisplay(display);
    if (empty < 0 || launch < 0)
        return 1;
    std::printf("launch → window %.0f ms (median of %d); empty frame %.0f ms; ratio %.2f\n", launch, kLaunches,
                empty, launch / empty);
    return 0;
}
