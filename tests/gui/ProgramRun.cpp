/*
 * Forks and execs the program under test, then follows it through three descriptors: a pidfd for
 * its end and, when output is captured, one pipe each for standard output and error. WaitForEnd
 * polls all three and lets Drain move bytes into m_out and m_err, so the captured text is complete
 * only after it has returned. A positive m_pid means a child still to be reaped. The two free
 * functions watch the X display instead, matching windows to a process by _NET_WM_PID.
 */
#include "ProgramRun.h"

#include <gtest/gtest.h>
// After the test library: Xlib's macros (None, Bool...) would break it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace {

// The tests' environment with `changes` made.
std::vector<std::string> Environment(const std::vector<std::string>& changes)
{
    std::vector<std::string> result;
    for (char** variable = environ; *variable; ++variable)
        result.emplace_back(*variable);
    for (const std::string& change : changes) {
        // Without "=", find gives npos and substr keeps the whole string, so "DISPLAY" is its own
        // name. The "=" added for the comparison keeps longer names apart: unsetting "DISPLAY"
        // leaves "DISPLAY_X=1" in place.
        const std::string name = change.substr(0, change.find('='));
        result.erase(std::remove_if(result.begin(), result.end(),
                                    [&](const std::string& entry) { return entry.rfind(name + "=", 0) == 0; }),
                     result.end());
        if (change.find('=') != std::string::npos)
            result.push_back(change);
    }
    return result;
}

}  // namespace

ProgramRun::ProgramRun(const std::vector<std::string>& arguments, Output output,
                       const std::vector<std::string>& environment)
{
    // Everything the child needs is made before the fork.
    std::vector<std::string> argumentsHeld{SONVYR_PROGRAM};
    argumentsHeld.insert(argumentsHeld.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentHeld = Environment(environment);
    // These pointers lead into the held strings, so neither held vector may change from here until
    // execve.
    std::vector<char*> argv, envp;
    for (std::string& argument : argumentsHeld)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (std::string& entry : environmentHeld)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const bool capture = output == Output::kCaptured;
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    // dup2 does not copy the close-on-exec flag: the child keeps descriptors 1 and 2 across
    // execve, while the original pipe ends close there.
    if (capture && (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)) {
        ADD_FAILURE() << "no pipes";
        return;
    }
    m_pid = fork();
    if (m_pid == 0) {
        if (capture) {
            dup2(out[1], 1);
            dup2(err[1], 2);
        }
        execve(argv[0], argv.data(), envp.data());
        // _exit skips the exit handlers and stdio buffers copied from the test process; WaitForEnd
        // reports a failed exec as 127.
        _exit(127);
    }
    if (capture) {
        // While the parent held a write end, the pipe would never report a hang-up.
        close(out[1]);
        close(err[1]);
        m_outFd = out[0];
        m_errFd = err[0];
        // Drain reads until nothing is left, which would block on an empty pipe otherwise.
        fcntl(m_outFd, F_SETFL, O_NONBLOCK);
        fcntl(m_errFd, F_SETFL, O_NONBLOCK);
    }
    m_pidFd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
    EXPECT_GE(m_pidFd, 0) << "pidfd_open";
}

ProgramRun::~ProgramRun()
{
    // The guard matters: kill with -1 would signal every process the user may signal.
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    for (int fd : {m_pidFd, m_outFd, m_errFd})
        if (fd >= 0)
            close(fd);
}

void ProgramRun::Drain()
{
    char buffer[4096];
    for (auto [fd, text] : {std::pair{m_outFd, &m_out}, std::pair{m_errFd, &m_err}}) {
        ssize_t got;
        while (fd >= 0 && (got = read(fd, buffer, sizeof buffer)) > 0)
            text->append(buffer, size_t(got));
    }
}

int ProgramRun::WaitForEnd(std::chrono::milliseconds limit)
{
    if (m_pid <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Its pidfd reads once it has ended; its output is read as it comes,
        // so that a full pipe never holds it up.
        pollfd fds[] = {{m_pidFd, POLLIN, 0}, {m_outFd, POLLIN, 0}, {m_errFd, POLLIN, 0}};
        // Recomputed each round, so steady output cannot stretch the limit. On a timeout m_pid
        // stays set, leaving the destructor to end the program.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return -1;
        if (poll(fds, 3, int(left.count())) < 0 && errno != EINTR)
            return -1;
        Drain();
        if (fds[0].revents & POLLIN)
            break;
        // A pipe closed before the program ends keeps saying "hung up":
        // then the pidfd alone is waited on.
        for (int* fd : {&m_outFd, &m_errFd}) {
            const pollfd& polled = fds[fd == &m_outFd ? 1 : 2];
            // POLLHUP can come together with POLLIN while bytes remain, so the pipe is kept until
            // they are read. Once set to -1, poll ignores the entry.
            if (*fd >= 0 && (polled.revents & POLLHUP) && !(polled.revents & POLLIN)) {
                close(*fd);
                *fd = -1;
            }
        }
    }
    int status = 0;
    const pid_t ended = waitpid(m_pid, &status, 0);
    // Already reaped: the number may be reused, so the destructor must not signal it.
    m_pid = -1;
    Drain();
    return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ProgramRun::Running()
{
    return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0;
}

long WindowPid(Display* display, Window window)
{
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    // Xlib hands back format 32 items as C longs, even where long has 64 bits, hence the cast
    // below.
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data && count == 1 && format == 32)
        pid = *reinterpret_cast<long*>(data);
    if (data)
        XFree(data);
    return pid;
}

unsigned long WaitForWindowOf(Display* display, pid_t pid, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // Events may already sit in Xlib's queue, where polling the socket would not show them, so
        // the queue is emptied first.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect && WindowPid(display, event.xmap.window) == pid)
                return event.xmap.window;
        }
        siginfo_t ended{};
        // si_pid stays 0 while the program runs, since waitid also returns 0 then.
        if (waitid(P_PID, id_t(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid)
            return 0;  // it ended (and is left for its parent to reap)
        pollfd x{ConnectionNumber(display), POLLIN, 0};
        // The program's end does not wake the X socket; the 100 ms cap gets it and the deadline
        // checked regularly.
        poll(&x, 1, 100);
    }
    return 0;
}
