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
// The look and the start happen on a worker thread, so that the window comes
// up at once; the worker holds the lock until the end.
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

    // Routes the requests to localhost:<port> (and 127.0.0.1:<port>)
    // through the socket in `folder` (made 0700 if need be, refused when it
    // is not the user's alone), and starts `program --socket ... --quiet`
    // there unless a service answers already; its standard error goes to
    // `logFile`.
    BundledService(std::string program, int port, std::string logFile,
                   std::string folder = BundledServiceFolder());
    // Gives up this copy's hold on the service, which ends once no copy
    // holds it; waits for it when it was this copy's and is ending.
    ~BundledService();
    BundledService(const BundledService&) = delete;
    BundledService& operator=(const BundledService&) = delete;

    // What came of the look, once known or once `limit` has passed.
    Outcome WaitForOutcome(std::chrono::milliseconds limit);
    // The service's process, when this copy started it and it runs; else 0.
    pid_t ServicePid();
    // The Unix socket the service answers on.
    const std::string& SocketPath() const { return m_socket; }

private:
    void Run();
    bool TakeSharedLock();
    pid_t Spawn();
    bool Answered(pid_t child);
    void LetGo();
    void Settle(Outcome outcome);

    const std::string m_program;
    const int m_port;
    const std::string m_logFile;
    const std::string m_folder;
    const std::string m_socket;
    const std::string m_lockFile;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopping = false;
    Outcome m_outcome = Outcome::Checking;
    pid_t m_child = 0;
    int m_lock = -1;  // the worker's only
    std::thread m_worker;
};
