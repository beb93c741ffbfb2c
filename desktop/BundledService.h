#pragma once
// Out of the box, the program finds its catalogue: with the default service
// address, when nothing answers there, it starts the catalogue service that
// comes with it (sonvyr-service, beside the program) and ends it when the
// program ends. With any other address nothing is started.
//
// The look and the start happen on a worker thread, so that the window comes
// up at once; the worker stays until the end, as the service is tied to it
// (the system ends the service should the program die).
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// The port to start the bundled service on for `host`: the port of
// `defaultHost` when `host` is that very address and it names this machine;
// 0 (start nothing) otherwise.
int BundledServicePort(const std::string& host, const std::string& defaultHost);

// Where the bundled service writes its complaints: the user's cache folder.
std::string BundledServiceLog();

class BundledService
{
public:
    enum class Outcome { Checking, AlreadyAnswering, Started, Failed };

    // Starts `program --port <port> --bind 127.0.0.1 --quiet` unless
    // something answers on 127.0.0.1:<port>; its standard error goes to
    // `logFile`.
    BundledService(std::string program, int port, std::string logFile);
    // Ends the service it started (SIGTERM, then waits for it).
    ~BundledService();
    BundledService(const BundledService&) = delete;
    BundledService& operator=(const BundledService&) = delete;

    // What came of the look, once known or once `limit` has passed.
    Outcome WaitForOutcome(std::chrono::milliseconds limit);
    // The service's process while it runs, else 0.
    pid_t ServicePid();

private:
    void Run();
    pid_t Spawn();
    bool Answered(pid_t child);
    void EndChild();
    void Settle(Outcome outcome);

    const std::string m_program;
    const int m_port;
    const std::string m_logFile;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopping = false;
    Outcome m_outcome = Outcome::Checking;
    pid_t m_child = 0;
    std::thread m_worker;
};
