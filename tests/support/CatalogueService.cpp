/*
 * Runs a service program as a child process, learns its port from the first line it prints, and
 * ends it again. The constructors go through Start, which settles the cache folder, builds the
 * argument list, forks, and reads the child's standard output through a pipe until a line has come
 * or the time is up. A start that fails leaves m_port at 0, which is what IsRunning looks at. Stop
 * signals the child and reaps it, and the destructor calls it before removing a folder made here.
 */
#include "CatalogueService.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef SONVYR_SERVICE_BINARY
#error "SONVYR_SERVICE_BINARY must name the sonvyr-service program"
#endif

namespace {

// Long enough for a sanitizer build on a busy machine.
const int StartTimeoutMs = 30000;

}  // namespace

CatalogueService::CatalogueService() : CatalogueService(Settings()) {}

CatalogueService::CatalogueService(const Settings& settings)
{
    Start(settings);
}

CatalogueService::~CatalogueService()
{
    // The service has to be gone first, or it could still write into the folder while the tree is
    // being deleted.
    Stop();
    if (m_ownCacheDir) {
        // With an error_code a failed removal is not thrown, which in a destructor would end the
        // test program.
        std::error_code error;
        std::filesystem::remove_all(m_cacheDir, error);
    }
}

std::string CatalogueService::Binary()
{
    return SONVYR_SERVICE_BINARY;
}

std::string CatalogueService::HostPort() const
{
    return "127.0.0.1:" + std::to_string(m_port);
}

std::string CatalogueService::BaseUrl() const
{
    return (m_tls ? "https://" : "http://") + HostPort();
}

void CatalogueService::Start(const Settings& settings)
{
    m_cacheDir = settings.cacheDir;
    if (m_cacheDir.empty()) {
        // mkdtemp writes the chosen name over the six X's, so it needs a writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "sonvyr-service-test-XXXXXX").string();
        if (!mkdtemp(&pattern[0]))
            return;
        m_cacheDir = pattern;
        m_ownCacheDir = true;
    }

    std::vector<std::string> args = {Binary(), "--port", "0", "--rate", std::to_string(settings.rate),
                                     "--song-seconds", std::to_string(settings.songSeconds), "--cache-dir", m_cacheDir};
    if (!settings.musicDir.empty()) {
        args.push_back("--music-dir");
        args.push_back(settings.musicDir);
    }
    m_tls = !settings.tlsCertificate.empty();
    if (m_tls) {
        for (const std::string& arg : {std::string("--tls-cert"), settings.tlsCertificate, std::string("--tls-key"),
                                       settings.tlsKey})
            args.push_back(arg);
    }
    args.insert(args.end(), settings.moreArgs.begin(), settings.moreArgs.end());
    // These pointers lead into the strings of args, which must not change until exec. The array is
    // built before the fork because allocating memory in the child is not async-signal-safe.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    int out[2];
    // The copy that dup2 makes for standard output does not inherit close-on-exec, so it outlives
    // exec while the pipe's own two ends do not.
    if (pipe2(out, O_CLOEXEC) != 0)
        return;
    int logFd = -1;
    if (!settings.logFile.empty())
        logFd = open(settings.logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    // Taken before the fork: if the parent dies before prctl takes effect, no signal comes, but
    // getppid then differs from this number and the child leaves.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec: the test process
        // has threads.
        // A test program that crashes takes the service with it (a service
        // left behind would also hold the test's output pipe open).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        dup2(out[1], STDOUT_FILENO);
        if (logFd >= 0)
            dup2(logFd, STDERR_FILENO);
        // Nothing else of the test process (sockets, the display) leaks in.
        if (close_range(3, ~0U, 0) != 0) {
            for (int fd = 3; fd < 1024; ++fd)
                close(fd);
        }
        // The signal mask survives exec, so a SIGTERM blocked in the forking thread would stay
        // blocked in the service and Stop would have to kill it.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // While the parent held this write end too, the read below would see no end of file when the
    // child exits early.
    close(out[1]);
    if (logFd >= 0)
        close(logFd);
    if (pid < 0) {
        close(out[0]);
        return;
    }
    m_pid = pid;

    // Read "listening on 127.0.0.1:PORT\n".
    std::string line;
    // One deadline covers the whole loop, so output that trickles in without a newline cannot
    // stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(StartTimeoutMs);
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd fd = {out[0], POLLIN, 0};
        const int ready = poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[256];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        line.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);

    const std::string prefix = "listening on ";
    const size_t colon = line.rfind(':');
    if (line.compare(0, prefix.size(), prefix) == 0 && colon != std::string::npos)
        m_port = std::atoi(line.c_str() + colon + 1);
    if (m_port <= 0)
        std::fprintf(stderr, "CatalogueService: %s did not start (said: %s)\n", Binary().c_str(), line.c_str());
}

int CatalogueService::Stop(int signal, int timeoutMs)
{
    if (m_pid <= 0)
        return -1;
    kill(m_pid, signal);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid || (done < 0 && errno != EINTR))
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(m_pid, SIGKILL);
            // SIGKILL cannot be caught, so this wait may block; it also reaps the child.
            waitpid(m_pid, &status, 0);
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Forgetting the pid makes a second Stop, such as the destructor's, return at once instead of
    // signalling a number the system may have given to another process.
    m_pid = -1;
    m_port = 0;
    return status;
}
