#include "desktop/BundledService.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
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
        BundledService service(SONVYR_SERVICE_BINARY, port, Log());
        ASSERT_EQ(service.WaitForOutcome(15s), Outcome::Started);
        pid = service.ServicePid();
        EXPECT_TRUE(Alive(pid));
        // It is the catalogue: a second look finds it answering.
        BundledService second(SONVYR_SERVICE_BINARY, port, Log());
        EXPECT_EQ(second.WaitForOutcome(15s), Outcome::AlreadyAnswering);
        EXPECT_EQ(second.ServicePid(), 0);
    }
    EXPECT_FALSE(Alive(pid)) << "the service outlived its program";
    EXPECT_TRUE(fs::exists(Log()));
}

TEST_F(BundledServiceTest, StartsNothingWhenSomethingAnswers)
{
    Listener other;
    BundledService service(SONVYR_SERVICE_BINARY, other.port(), Log());
    EXPECT_EQ(service.WaitForOutcome(15s), Outcome::AlreadyAnswering);
    EXPECT_EQ(service.ServicePid(), 0);
}

TEST_F(BundledServiceTest, AProgramThatCannotServeIsAFailure)
{
    for (const std::string& program : {std::string("/bin/false"), (m_dir / "missing").string()}) {
        BundledService service(program, FreePort(), Log());
        EXPECT_EQ(service.WaitForOutcome(15s), Outcome::Failed) << program;
        EXPECT_EQ(service.ServicePid(), 0) << program;
    }
}

TEST_F(BundledServiceTest, ClosingWhileTheServiceStartsEndsItPromptly)
{
    pid_t pid = 0;
    const auto started = std::chrono::steady_clock::now();
    {
        BundledService service(Sleeper(), FreePort(), Log());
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
        BundledService service(SONVYR_SERVICE_BINARY, port, Log());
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
    bool gone = false;
    for (int i = 0; i < 300 && !gone; ++i) {
        std::this_thread::sleep_for(10ms);
        // Not our child: gone once it cannot be signalled, or a zombie of init.
        gone = !Alive(pid);
    }
    EXPECT_TRUE(gone);
    close(pipeFds[0]);
    close(pipeFds[1]);
}
