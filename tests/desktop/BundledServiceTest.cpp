#include "desktop/BundledService.h"

#include "net/HttpSession.h"
#include "net/ModuleHttpLibrary.h"
#include "net/TransferError.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <memory>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Outcome = BundledService::Outcome;

namespace {

// A loopback listener; port() is where it listens.
class Listener
{
public:
    Listener()
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_fd, 4);
        socklen_t size = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
    }
    ~Listener() { Close(); }
    void Close()
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A server of another kind on a Unix socket: each connection gets a 404
// of its own (no Server header), until the object goes.
class ForeignUnixServer
{
public:
    explicit ForeignUnixServer(const std::string& path)
    {
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_fd, 4);
        m_thread = std::thread([this] {
            for (int client; (client = accept(m_fd, nullptr, nullptr)) >= 0; close(client)) {
                char request[4096];
                (void)!recv(client, request, sizeof request, 0);
                const std::string answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                (void)!send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
        });
    }
    ~ForeignUnixServer()
    {
        shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        close(m_fd);
    }

private:
    int m_fd = -1;
    std::thread m_thread;
};

// A page through the program's own HTTP layer.
struct PageSink : BodySink
{
    std::string text;
    void Begin(std::uint64_t, std::uint64_t) override { text.clear(); }
    bool Write(const char* bytes, std::size_t count) override
    {
        text.append(bytes, count);
        return true;
    }
};

TransferResult Fetch(int port, const std::string& path, std::string* text)
{
    HttpSession session(ModuleHttpLibrary());
    PageSink sink;
    const TransferResult result =
        session.Get(wxString::FromUTF8(("http://localhost:" + std::to_string(port) + path).c_str()), sink, 1 << 24);
    *text = sink.text;
    return result;
}

// A port nothing listens on (for a moment).
int FreePort()
{
    Listener listener;
    return listener.port();
}

// Running, neither gone nor a zombie waiting for a parent that does not reap.
bool Alive(pid_t pid)
{
    if (pid <= 0 || kill(pid, 0) != 0)
        return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] != 'Z';
}

// Waits for process `pid` (not necessarily a child) to end, at most `limit`:
// its pidfd becomes readable then.
bool EndsWithin(pid_t pid, std::chrono::milliseconds limit)
{
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return !Alive(pid);  // gone already
    pollfd ended{fd, POLLIN, 0};
    const bool told = poll(&ended, 1, static_cast<int>(limit.count())) == 1;
    close(fd);
    return told || !Alive(pid);
}

class BundledServiceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("bundled-" + std::to_string(getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    std::string Log() const { return (m_dir / "logs" / "service.log").string(); }
    // The user's socket folder, one for each test.
    std::string Folder() const { return (m_dir / "run").string(); }
    // A stand-in program that never listens.
    std::string Sleeper() const
    {
        const fs::path script = m_dir / "sleeper";
        std::ofstream(script) << "#!/bin/sh\nexec sleep 60\n";
        fs::permissions(script, fs::perms::owner_all);
        return script.string();
    }

    fs::path m_dir;
};

}  // namespace

TEST(BundledServicePort, OnlyTheDefaultAddressOnThisMachine)
{
    const struct {
        const char* host;
        const char* defaultHost;
        int port;
    } cases[] = {
        {"localhost:8642", "localhost:8642", 8642},
        {"127.0.0.1:9000", "127.0.0.1:9000", 9000},
        {"localhost:9000", "localhost:8642", 0},          // another address
        {"music.example.org", "localhost:8642", 0},       // another machine
        {"music.example.org:80", "music.example.org:80", 0},  // a default that is not this machine
        {"localhost", "localhost", 0},                    // no port to start it on
        {"localhost:0", "localhost:0", 0},
        {"localhost:70000", "localhost:70000", 0},
        {"localhost:86x2", "localhost:86x2", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BundledServicePort(c.host, c.defaultHost), c.port) << c.host << " / " << c.defaultHost;
}

TEST_F(BundledServiceTest, StartsTheServiceWhenNothingAnswersAndEndsItWithTheProgram)
{
    const int port = FreePort();
    pid_t pid = 0;
    {
        BundledService service(SONVYR_SERVICE_BINARY, port, Log(), Folder());
        ASSERT_EQ(service.WaitForOutcome(15s), Outcome::Started);
        pid = service.ServicePid();
        EXPECT_TRUE(Alive(pid));
        // It is the catalogue: a second look finds it answering.
        BundledService second(SONVYR_SERVICE_BINARY, port, Log(), Folder());
        EXPECT_EQ(second.WaitForOutcome(15s), Outcome::AlreadyAnswering);
        EXPECT_EQ(second.ServicePid(), 0);
        // On its socket, in a folder of the user's alone.
        EXPECT_EQ(fs::status(Folder()).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_EQ(fs::status(service.SocketPath()).type(), fs::file_type::socket);
    }
    EXPECT_FALSE(Alive(pid)) << "the service outlived its program";
    EXPECT_TRUE(fs::exists(Log()));
}

TEST_F(BundledServiceTest, TheProgramsRequestsGoThroughTheSocketWhateverListensOnThePort)
{
    // Another program took the port first (on 127.0.0.1; [::1] alike): it
    // never sees the program's requests.
    Listener squatter;
    BundledService service(SONVYR_SERVICE_BINARY, squatter.port(), Log(), Folder());
    ASSERT_EQ(service.WaitForOutcome(15s), Outcome::Started);
    std::string page;
    const TransferResult result = Fetch(squatter.port(), "/open/1004", &page);
    EXPECT_TRUE(result.Ok()) << DescribeTransferError(result.error, result.status);
    // The page names the address the program asked for.
    EXPECT_NE(page.find("http://localhost:" + std::to_string(squatter.port()) + "/radio/1004/"), std::string::npos)
        << page;
}

TEST_F(BundledServiceTest, ASecondCopyKeepsTheServiceWhenTheFirstQuits)
{
    const int port = FreePort();
    auto first = std::make_unique<BundledService>(SONVYR_SERVICE_BINARY, port, Log(), Folder());
    ASSERT_EQ(first->WaitForOutcome(15s), Outcome::Started);
    const pid_t pid = first->ServicePid();
    auto second = std::make_unique<BundledService>(SONVYR_SERVICE_BINARY, port, Log(), Folder());
    ASSERT_EQ(second->WaitForOutcome(15s), Outcome::AlreadyAnswering);

    first.reset();
    EXPECT_TRUE(Alive(pid)) << "the service ended with the copy that started it";
    std::string page;
    const TransferResult result = Fetch(port, "/search/0/caf%e9", &page);
    EXPECT_TRUE(result.Ok()) << DescribeTransferError(result.error, result.status);

    // Once the last copy has gone, so has the service.
    second.reset();
    EXPECT_TRUE(EndsWithin(pid, 3s));
}

TEST_F(BundledServiceTest, AnotherServerOnTheSocketIsNamedAsSuch)
{
    fs::create_directories(Folder());
    fs::permissions(Folder(), fs::perms::owner_all);
    const int port = FreePort();
    ForeignUnixServer foreign(Folder() + "/catalogue.sock");
    BundledService service(SONVYR_SERVICE_BINARY, port, Log(), Folder());
    EXPECT_EQ(service.WaitForOutcome(15s), Outcome::AlreadyAnswering);
    EXPECT_EQ(service.ServicePid(), 0);
    std::string page;
    const TransferResult result = Fetch(port, "/search/0/nuit", &page);
    EXPECT_EQ(result.error, TransferError::ForeignServer);
    EXPECT_EQ(DescribeTransferError(result.error, result.status),
              wxString::FromUTF8("un autre serveur répond à la place du catalogue"));
}

TEST_F(BundledServiceTest, AFolderOpenToOthersIsNotUsed)
{
    fs::create_directories(Folder());
    fs::permissions(Folder(), fs::perms::owner_all | fs::perms::others_all);
    BundledService service(SONVYR_SERVICE_BINARY, FreePort(), Log(), Folder());
    EXPECT_EQ(service.WaitForOutcome(15s), Outcome::Failed);
    EXPECT_EQ(service.ServicePid(), 0);
}

TEST_F(BundledServiceTest, AProgramThatCannotServeIsAFailure)
{
    for (const std::string& program : {std::string("/bin/false"), (m_dir / "missing").string()}) {
        BundledService service(program, FreePort(), Log(), Folder());
        EXPECT_EQ(service.WaitForOutcome(15s), Outcome::Failed) << program;
        EXPECT_EQ(service.ServicePid(), 0) << program;
    }
}

TEST_F(BundledServiceTest, ClosingWhileTheServiceStartsEndsItPromptly)
{
    pid_t pid = 0;
    const auto started = std::chrono::steady_clock::now();
    {
        BundledService service(Sleeper(), FreePort(), Log(), Folder());
        for (int i = 0; i < 200 && pid == 0; ++i) {
            std::this_thread::sleep_for(10ms);
            pid = service.ServicePid();
        }
        ASSERT_TRUE(Alive(pid));
    }
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(Alive(pid));
    EXPECT_LT(took, 5s);
}

TEST_F(BundledServiceTest, TheServiceEndsWhenTheProgramDies)
{
    // A program killed outright cannot end its service: the system does.
    const int port = FreePort();
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t program = fork();
    if (program == 0) {
        BundledService service(SONVYR_SERVICE_BINARY, port, Log(), Folder());
        service.WaitForOutcome(15s);
        const pid_t pid = service.ServicePid();
        (void)!write(pipeFds[1], &pid, sizeof pid);
        pause();
        _exit(0);
    }
    pid_t pid = 0;
    ASSERT_EQ(read(pipeFds[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
    ASSERT_TRUE(Alive(pid));
    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
    EXPECT_TRUE(EndsWithin(pid, 3s));
    close(pipeFds[0]);
    close(pipeFds[1]);
}

// Killed outright, the service is started again by the copy that started
// it, once the pause since that start has passed on the copy's clock; the
// next request is answered by the new one.
TEST_F(BundledServiceTest, AServiceKilledIsStartedAgainByItsCopy)
{
    VirtualClock clock;
    const int port = FreePort();
    BundledService service(SONVYR_SERVICE_BINARY, port, Log(), Folder(), clock);
    ASSERT_EQ(service.WaitForOutcome(15s), Outcome::Started);
    const pid_t first = service.ServicePid();
    ASSERT_EQ(kill(first, SIGKILL), 0);

    // The copy saw it go, and waits for its turn.
    ASSERT_TRUE(clock.WaitSettled());
    EXPECT_EQ(service.Starts(), 1);
    clock.Advance(BundledService::kRestartPause);
    ASSERT_EQ(service.WaitForStart(2, 15s), Outcome::Started);
    const pid_t second = service.ServicePid();
    EXPECT_NE(second, first);
    EXPECT_TRUE(Alive(second));
    std::string page;
    const TransferResult result = Fetch(port, "/search/0/nuit", &page);
    EXPECT_TRUE(result.Ok()) << DescribeTransferError(result.error, result.status);
}

// A copy that did not start the service, and outlived the one that did,
// starts it again once a request finds nothing on the socket.
TEST_F(BundledServiceTest, ACopyThatFindsTheServiceGoneStartsItAgain)
{
    VirtualClock clock;
    const int port = FreePort();
    auto first = std::make_unique<BundledService>(SONVYR_SERVICE_BINARY, port, Log(), Folder(), clock);
    ASSERT_EQ(first->WaitForOutcome(15s), Outcome::Started);
    const pid_t pid = first->ServicePid();
    BundledService second(SONVYR_SERVICE_BINARY, port, Log(), Folder(), clock);
    ASSERT_EQ(second.WaitForOutcome(15s), Outcome::AlreadyAnswering);
    first.reset();
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);  // the test's child, since the first copy went

    std::string page;
    const TransferResult refused = Fetch(port, "/search/0/nuit", &page);
    EXPECT_EQ(refused.error, TransferError::Unreachable);
    ASSERT_EQ(second.WaitForStart(1, 15s), Outcome::Started);
    EXPECT_TRUE(Alive(second.ServicePid()));
    const TransferResult result = Fetch(port, "/search/0/nuit", &page);
    EXPECT_TRUE(result.Ok()) << DescribeTransferError(result.error, result.status);
}

// A program that cannot serve is tried again as requests find nothing, but
// no more than once a pause; meanwhile the requests say why in French.
TEST_F(BundledServiceTest, AServiceThatCannotStartIsTriedAtMostOnceAPauseAndTheRequestsSaySo)
{
    VirtualClock clock;
    const int port = FreePort();
    BundledService service("/bin/false", port, Log(), Folder(), clock);
    ASSERT_EQ(service.WaitForStart(1, 15s), Outcome::Failed);
    const auto request = [&] {
        std::string page;
        const TransferResult result = Fetch(port, "/search/0/nuit", &page);
        EXPECT_EQ(result.error, TransferError::CatalogueNotStarted);
        EXPECT_EQ(DescribeTransferError(result.error, result.status),
                  wxString::FromUTF8("le catalogue n'a pas pu être démarré"));
    };
    for (int i = 0; i < 3; ++i)
        request();
    ASSERT_TRUE(clock.WaitSettled());
    clock.Advance(BundledService::kRestartPause - 1ms);
    ASSERT_TRUE(clock.WaitSettled());
    EXPECT_EQ(service.Starts(), 1) << "started again before the pause was over";
    clock.Advance(1ms);
    ASSERT_EQ(service.WaitForStart(2, 15s), Outcome::Failed);

    // The requests made meanwhile were that start's: the next one asks for
    // another, which waits for the pause again.
    request();
    ASSERT_TRUE(clock.WaitSettled());
    EXPECT_EQ(service.Starts(), 2);
    clock.Advance(BundledService::kRestartPause);
    EXPECT_EQ(service.WaitForStart(3, 15s), Outcome::Failed);
}
