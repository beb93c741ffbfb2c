#include "desktop/BundledService.h"

#include "net/UnixSocketRoute.h"
#include "system/PrivateFolder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const milliseconds kStartTime(30000);   // a music folder of many songs is read first
const milliseconds kRetryPause(50);
const milliseconds kStopTime(3000);     // it ends in about 100 ms once free

// Wakes whoever polls the eventfd `fd`.
void Wake(int fd)
{
    const std::uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
}

// Empties the eventfd `fd` (non-blocking) of the wakes it holds.
void Drain(int fd)
{
    std::uint64_t count;
    (void)!read(fd, &count, sizeof count);
}

// Whether something accepts a connection on the Unix socket `path`.
bool SocketAnswers(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool answers = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return answers;
}

// The folder, made for this user alone if need be; false when it is not
// this user's alone (another user's, a link, open to others).
bool MakePrivateFolder(const std::string& path)
{
    mkdir(path.c_str(), 0700);
    return IsPrivateFolder(path);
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

std::string BundledServiceFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return std::string(runtime) + "/wxsonvyr-player";
    return (std::filesystem::temp_directory_path() / ("wxsonvyr-player-" + std::to_string(geteuid()))).string();
}

BundledService::BundledService(std::string program, int port, std::string logFile, std::string folder,
                               timing::Clock& clock)
    : m_program(std::move(program)),
      m_port(port),
      m_logFile(std::move(logFile)),
      m_folder(std::move(folder)),
      m_socket(m_folder + "/catalogue.sock"),
      m_lockFile(m_folder + "/catalogue.lock"),
      m_startLockFile(m_folder + "/catalogue.start"),
      m_clock(clock),
      m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_watch(WatchUnixSocket(m_socket, [wake = m_wake] { Wake(wake); }))
{
    // Before any request: the default address never goes to TCP, where any
    // local user could listen first.
    for (const char* name : {"localhost:", "127.0.0.1:"})
        RouteHostThroughUnixSocket(name + std::to_string(port), m_socket);
    m_worker = std::thread([this] { Run(); });
}

BundledService::~BundledService()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    Wake(m_wake);
    m_worker.join();
    EndUnixSocketWatch(m_watch);
    close(m_wake);
}

BundledService::Outcome BundledService::WaitForOutcome(milliseconds limit)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, limit, [this] { return m_outcome != Outcome::Checking; });
    return m_outcome;
}

int BundledService::Starts()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_starts;
}

BundledService::Outcome BundledService::WaitForStart(int count, milliseconds limit)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_changed.wait_for(lock, limit, [&] { return m_startsSettled >= count; }))
        return Outcome::Checking;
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
        m_startsSettled = m_starts;
    }
    m_changed.notify_all();
}

bool BundledService::Stopping()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopping;
}

void BundledService::Run()
{
    if (!MakePrivateFolder(m_folder) || !TakeSharedLock()) {
        SetUnixSocketServerFailed(m_watch, true);
        Settle(Outcome::Failed);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_stopping; });
    } else {
        Look(true);
        while (AwaitTrouble() && AwaitTurn())
            Look(false);
    }
    LetGo();
}

void BundledService::Look(bool first)
{
    // Requests told of until now are answered by this look.
    Drain(m_wake);
    int startLock = -1;
    if (!TakeStartLock(&startLock))
        return;
    if (SocketAnswers(m_socket)) {
        // Another copy started it meanwhile, or it never went.
        SetUnixSocketServerFailed(m_watch, false);
        if (first)
            Settle(Outcome::AlreadyAnswering);
    } else {
        EndChild();  // one of this copy's that no longer answers
        const pid_t child = Spawn();
        m_startedOnce = true;
        m_lastStart = m_clock.Now();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_child = child;
            ++m_starts;
        }
        const bool answered = child > 0 && Answered(child);
        SetUnixSocketServerFailed(m_watch, !answered);
        Settle(answered ? Outcome::Started : Outcome::Failed);
    }
    if (startLock >= 0)
        close(startLock);
}

// Two copies that find the service gone at once start one service: the
// second looks once the first's start is over.
bool BundledService::TakeStartLock(int* fd)
{
    *fd = open(m_startLockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (*fd < 0)
        return true;  // looked at without: the service refuses a second one on its socket anyway
    while (flock(*fd, LOCK_EX | LOCK_NB) != 0) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_changed.wait_for(lock, kRetryPause, [this] { return m_stopping; })) {
            close(*fd);
            *fd = -1;
            return false;
        }
    }
    return true;
}

bool BundledService::AwaitTrouble()
{
    pid_t child;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping)
            return false;
        child = m_child;
    }
    // Its pidfd becomes readable once it has ended.
    const int ended = child > 0 ? static_cast<int>(syscall(SYS_pidfd_open, child, 0)) : -1;
    pollfd watched[2] = {{m_wake, POLLIN, 0}, {ended, POLLIN, 0}};
    while (poll(watched, ended >= 0 ? 2 : 1, -1) < 0 && errno == EINTR) {
    }
    if (ended >= 0)
        close(ended);
    if (Stopping())
        return false;
    if (child > 0 && waitpid(child, nullptr, WNOHANG) == child) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_child = 0;
    }
    return true;
}

bool BundledService::AwaitTurn()
{
    if (!m_startedOnce)
        return !Stopping();
    std::unique_lock<std::mutex> lock(m_mutex);
    return !m_clock.WaitUntil(lock, m_changed, m_lastStart + kRestartPause, [this] { return m_stopping; });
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
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// A service that is ending holds the lock alone for a moment: the copy
// waits for it to be gone (and then starts another), unless the program is
// closing.
bool BundledService::TakeSharedLock()
{
    m_lock = open(m_lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_lock < 0)
        return false;
    while (flock(m_lock, LOCK_SH | LOCK_NB) != 0) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_changed.wait_for(lock, kRetryPause, [this] { return m_stopping; }))
            return false;
    }
    return true;
}

// Waits until the service listens; false when it ended first, did not
// listen in time, or the program is closing.
bool BundledService::Answered(pid_t child)
{
    const Clock::time_point deadline = Clock::now() + kStartTime;
    while (Clock::now() < deadline) {
        if (SocketAnswers(m_socket))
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
    std::vector<const char*> argv = {m_program.c_str(), "--socket", m_socket.c_str(), "--while-locked",
                                     m_lockFile.c_str(), "--quiet", nullptr};
    sigset_t all;
    sigemptyset(&all);

    const pid_t child = fork();
    if (child == 0) {
        // Not tied to this program: it ends once no copy holds the lock.
        setsid();
        if (nothing >= 0) {
            dup2(nothing, STDIN_FILENO);
            dup2(nothing, STDOUT_FILENO);
        }
        dup2(log >= 0 ? log : nothing, STDERR_FILENO);
        signal(SIGPIPE, SIG_DFL);
        sigprocmask(SIG_SETMASK, &all, nullptr);
        // Keeps none of the program's sockets and files open (nor its lock).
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

void BundledService::LetGo()
{
    pid_t child;
    Outcome outcome;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        child = m_child;
        m_child = 0;
        outcome = m_outcome;
    }
    // The last copy holding the lock can take it whole: the service then
    // ends as soon as this copy lets go.
    const bool last = m_lock >= 0 && flock(m_lock, LOCK_EX | LOCK_NB) == 0;
    if (m_lock >= 0)
        close(m_lock);
    m_lock = -1;
    if (child <= 0)
        return;
    if (outcome != Outcome::Started)
        kill(child, SIGTERM);  // it never served: nobody else uses it
    else if (!last)
        return;  // it serves other copies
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
