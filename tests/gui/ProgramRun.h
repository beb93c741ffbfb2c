#pragma once
// The real program (SONVYR_PROGRAM) started beside the tests, as a user or
// the desktop starts it, and watched from outside: its exit, what it
// printed, its windows on the display.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

struct _XDisplay;  // Xlib's Display

class ProgramRun
{
public:
    enum class Output
    {
        kShown,     // in the tests' own output
        kCaptured,  // read by WaitForEnd, for Out() and Err()
    };
    // `environment` changes the tests' own: "NAME=value" sets, "NAME" unsets.
    explicit ProgramRun(const std::vector<std::string>& arguments, Output output = Output::kShown,
                        const std::vector<std::string>& environment = {});
    // Ends the program (SIGTERM) if it still runs.
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    pid_t Pid() const { return m_pid; }

    // Waits for the program to end, reading what it prints meanwhile: its
    // exit status, or -1 when it did not end within `limit` (or died of a
    // signal).
    int WaitForEnd(std::chrono::milliseconds limit);
    bool Running();
    const std::string& Out() const { return m_out; }
    const std::string& Err() const { return m_err; }

private:
    void Drain();

    pid_t m_pid = -1;
    int m_pidFd = -1;
    int m_outFd = -1;
    int m_errFd = -1;
    std::string m_out, m_err;
};

// The process that owns the X window `window`, as GTK names it; 0 when unnamed.
long WindowPid(_XDisplay* display, unsigned long window);

// The first top-level window `pid` maps (the display must report the
// root's SubstructureNotify events); 0 when the program ends first or
// `limit` passes.
unsigned long WaitForWindowOf(_XDisplay* display, pid_t pid, std::chrono::seconds limit);
