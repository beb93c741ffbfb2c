#pragma once
// Out of the box, the program finds its catalogue: with the default service
// address, it uses the catalogue service that comes with it
// (sonvyr-service, beside the program), on a Unix socket in a folder of the
// user's alone, so that no other user's program can answer in its place.
// The program's requests to the default address go through that socket
// (the pages keep naming "http://localhost:PORT/..."). With any other
// address nothing is started.
//
// One service serves every copy of the program: each copy holds a shared
// lock on a file beside the socket, starts the service when nothing answers
// there, and the service ends once no copy holds the lock (however the last
// one ended). A copy that outlives the one that started the service keeps
// using it.
//
// A service found gone (crashed, killed) is started again: by the copy that
// started it as soon as it ends, by any copy once a request finds nothing on
// the socket; one copy at a time (a second lock beside the socket), each at
// most once every kRestartPause. While the last start failed, requests that
// find nothing there fail CatalogueNotStarted, which the user reads.
//
// The look and the start happen on a worker thread, so that the window comes
// up at once; the worker holds the lock until the end.
#include "system/Clock.h"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// The port of the bundled service's address for `host`: the port of
// `defaultHost` when `host` is that very address and it names this machine;
// 0 (start nothing) otherwise.
int BundledServicePort(const std::string& host, const std::string& defaultHost);

// Where the bundled service writes its complaints: the user's cache folder.
std::string BundledServiceLog();

// The user's folder for the socket: $XDG_RUNTIME_DIR/wxsonvyr-player, else
// wxsonvyr-player-UID in the system's temporary folder.
std::string BundledServiceFolder();

class BundledService
{
public:
    enum class Outcome { Checking, AlreadyAnswering, Started, Failed };

    // A copy starts the service at most once in this time of its clock.
    static constexpr std::chrono::seconds kRestartPause{5};

    // Routes the requests to localhost:<port> (and 127.0.0.1:<port>)
    // through the socket in `folder` (made 0700 if need be, refused when it
    // is not the user's alone), and starts `program --socket ... --quiet`
    // there unless a service answers already; its standard error goes to
    // `logFile`. `clock` spaces the starts.
    BundledService(std::string program, int port, std::string logFile,
                   std::string folder = BundledServiceFolder(), timing::Clock& clock = timing::SystemClock());
    // Gives up this copy's hold on the service, which ends once no copy
    // holds it; waits for it when it was this copy's and is ending.
    ~BundledService();
    BundledService(const BundledService&) = delete;
    BundledService& operator=(const BundledService&) = delete;

    // What came of the first look, once known or once `limit` has passed;
    // later, what came of the last start.
    Outcome WaitForOutcome(std::chrono::milliseconds limit);
    // How many times this copy started the service (or tried to).
    int Starts();
    // What came of this copy's start number `count` (from 1), once known or
    // once `limit` has passed (Checking then).
    Outcome WaitForStart(int count, std::chrono::milliseconds limit);
    // The service's process, when this copy started it and it runs; else 0.
    pid_t ServicePid();
    // The Unix socket the service answers on.
    const std::string& SocketPath() const { return m_socket; }

private:
    void Run();
    bool TakeSharedLock();
    // Starts the service unless it answers, one copy at a time.
    void Look(bool first);
    bool TakeStartLock(int* fd);
    pid_t Spawn();
    bool Answered(pid_t child);
    // Until the service is found gone: this copy's child ended, or a
    // request found nothing on the socket. False once the program closes.
    bool AwaitTrouble();
    // Until this copy may start the service again. False once the program closes.
    bool AwaitTurn();
    bool Stopping();
    // Ends this copy's child, if any, at once, and waits for it.
    void EndChild();
    void LetGo();
    void Settle(Outcome outcome);

    const std::string m_program;
    const int m_port;
    const std::string m_logFile;
    const std::string m_folder;
    const std::string m_socket;
    const std::string m_lockFile;
    const std::string m_startLockFile;
    timing::Clock& m_clock;
    // Written to wake the worker: the program closes, or a request found
    // nothing on the socket.
    const int m_wake;
    // Tells m_wake of requests that found nothing on the socket.
    const int m_watch;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopping = false;
    Outcome m_outcome = Outcome::Checking;
    pid_t m_child = 0;
    int m_starts = 0;
    int m_startsSettled = 0;
    // The worker's only.
    int m_lock = -1;
    bool m_startedOnce = false;
    timing::Clock::TimePoint m_lastStart;
    std::thread m_worker;
};
