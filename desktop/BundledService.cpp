#include "desktop/BundledService.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const milliseconds kLookTime(500);      // loopback answers at once when anything listens
const milliseconds kStartTime(10000);   // the service listens within a few tens of ms
const milliseconds kRetryPause(50);
const milliseconds kStopTime(3000);     // SIGTERM stops it in about 100 ms

// Whether something accepts a connection on 127.0.0.1:port within `limit`.
bool SomethingAnswers(int port, milliseconds limit)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool answers = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!answers && errno == EINPROGRESS) {
        pollfd wait{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        answers = poll(&wait, 1, static_cast<int>(limit.count())) == 1 &&
                  getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    close(fd);
    return answers;
}

}  // namespace

int BundledServicePort(const std::string& host, const std::string& defaultHost)
{
    if (host != defaultHost)
        return 0;
    const size_t colon = host.rfind(':');
    if (colon == std::string::npos)
        return 0;
    const std::string name = host.substr(0, colon);
    if (name != "localhost" && name != "127.0.0.1")
        return 0;
    const std::string digits = host.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const int port = std::atoi(digits.c_str());
    return port > 0 && port <= 65535 ? port : 0;
}

std::string BundledServiceLog()
{
    namespace fs = std::filesystem;
    fs::path cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/')
        cache = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        cache = fs::path(home) / ".cache";
    else
        cache = fs::temp_directory_path();
    return (cache / "wxsonvyr-player" / "service.log").string();
}

BundledService::BundledService(std::string program, int port, std::string logFile)
    : m_program(std::move(program)), m_port(port), m_logFile(std::move(logFile))
{
    m_worker = std::thread([this] { Run(); });
}

BundledService::~BundledService()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_worker.join();
}

BundledService::Outcome BundledService::WaitForOutcome(milliseconds limit)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, limit, [this] { return m_outcome != Outcome::Checking; });
    return m_outcome;
}

pid_t BundledService::ServicePid()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_child;
}

void BundledService::Settle(Outcome outcome)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outcome = outcome;
    }
    m_changed.notify_all();
}

void BundledService::Run()
{
    bool stopping;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        stopping = m_stopping;
    }
    if (stopping) {
        Settle(Outcome::Failed);
    } else if (SomethingAnswers(m_port, kLookTime)) {
        Settle(Outcome::AlreadyAnswering);
    } else {
        const pid_t child = Spawn();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_child = child;
        }
        Settle(child > 0 && Answered(child) ? Outcome::Started : Outcome::Failed);
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_stopping; });
    lock.unlock();
    EndChild();
}

// Waits until the service listens; false when it ended first, did not
// listen in time, or the program is closing.
bool BundledService::Answered(pid_t child)
{
    const Clock::time_point deadline = Clock::now() + kStartTime;
    while (Clock::now() < deadline) {
        if (SomethingAnswers(m_port, kRetryPause))
            return true;
        if (waitpid(child, nullptr, WNOHANG) == child) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_child = 0;
            return false;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_changed.wait_for(lock, kRetryPause, [this] { return m_stopping; }))
            return false;
    }
    return false;
}

pid_t BundledService::Spawn()
{
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(m_logFile).parent_path(), ignored);
    const int log = open(m_logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);

    // Everything the child needs is made before the fork: between fork and
    // exec it may only make system calls.
    const std::string port = std::to_string(m_port);
    std::vector<const char*> argv = {m_program.c_str(), "--port", port.c_str(), "--bind", "127.0.0.1", "--quiet",
                                     nullptr};
    const pid_t parent = getpid();
    sigset_t all;
    sigemptyset(&all);

    const pid_t child = fork();
    if (child == 0) {
        // Ends with this thread, and so with the program, however it ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(0);
        if (nothing >= 0) {
            dup2(nothing, STDIN_FILENO);
            dup2(nothing, STDOUT_FILENO);
        }
        dup2(log >= 0 ? log : nothing, STDERR_FILENO);
        signal(SIGPIPE, SIG_DFL);
        sigprocmask(SIG_SETMASK, &all, nullptr);
        // Keeps none of the program's sockets and files open.
        syscall(SYS_close_range, 3U, ~0U, 0U);
        execv(argv[0], const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    if (log >= 0)
        close(log);
    if (nothing >= 0)
        close(nothing);
    return child > 0 ? child : 0;
}

void BundledService::EndChild()
{
    pid_t child;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        child = m_child;
        m_child = 0;
    }
    if (child <= 0)
        return;
    kill(child, SIGTERM);
    const Clock::time_point deadline = Clock::now() + kStopTime;
    while (waitpid(child, nullptr, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
}
