// The library survives its program being killed at any moment: a session
// (library_crash_child) loads, renames, moves and deletes songs against a
// loopback catalogue and is killed with SIGKILL at random moments; after
// each kill, what the next start finds is checked against the bytes the
// server sent. SONVYR_CRASH_KILLS sets how many kills (20 by default).
#include "LibraryTestFolder.h"

#include "library/LibraryPaths.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>

extern char** environ;

using namespace library;

namespace {

const int kEntries = 6;

// Entry `entry`'s file: bytes of its own, 300 to 500 KiB.
std::string SongOf(int entry)
{
    std::string bytes(static_cast<size_t>((300 + 40 * entry) << 10), '\0');
    std::uint32_t state = 2654435761u * static_cast<std::uint32_t>(entry);
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int Kills()
{
    const char* asked = std::getenv("SONVYR_CRASH_KILLS");
    return asked ? std::max(1, std::atoi(asked)) : 20;
}

class LibraryCrashTest : public LibraryTestFolder
{
protected:
    void SetUp() override
    {
        LibraryTestFolder::SetUp();
        for (int entry = 1; entry <= kEntries; ++entry) {
            const std::string id = std::to_string(entry);
            m_served[id] = SongOf(entry);
            const std::string base = m_server.Url("/r/" + id + "/");
            m_server.Serve("/open/" + id, "<html><a href=\"javascript:openRadio('" + base + "?autoplay=')\">Listen</a></html>");
            m_server.Serve("/r/" + id + "/sounds/playlist.php",
                           "<playlist><track title=\"Song " + id + "\" path=\"sounds/song.mp3\"/></playlist>");
            TestResponse file;
            file.Body(m_served[id]);
            file.contentType = "audio/mpeg";
            file.honourRanges = true;
            // Slow enough that most kills fall in the middle of a download.
            file.dripBytes = 32 << 10;
            file.dripIntervalMs = 15;
            m_server.Serve("/r/" + id + "/sounds/song.mp3", file);
        }
    }

    // Starts the session, lets it take `steps` steps, kills it.
    void RunAndKill(unsigned seed, int steps)
    {
        const std::string child = LIBRARY_CRASH_CHILD;
        const std::string host = m_server.HostPort(), seedText = std::to_string(seed),
                          entries = std::to_string(kEntries);
        char* argv[] = {const_cast<char*>(child.c_str()), const_cast<char*>(folder.c_str()),
                        const_cast<char*>(host.c_str()), const_cast<char*>(seedText.c_str()),
                        const_cast<char*>(entries.c_str()), nullptr};
        int told[2];
        ASSERT_EQ(pipe2(told, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, told[1], STDOUT_FILENO);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, child.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(told[1]);
        ASSERT_EQ(spawned, 0);
        // Killed after its step `steps`, while its loads and its library's
        // thread go on at their own pace.
        char step[64];
        for (int taken = 0; taken < steps;) {
            const ssize_t got = read(told[0], step, std::min<size_t>(sizeof step, static_cast<size_t>(steps - taken)));
            if (got <= 0)
                break;  // it ended by itself: said below
            taken += static_cast<int>(got);
        }
        kill(pid, SIGKILL);
        close(told[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the session ended by itself, status " << WEXITSTATUS(status);
    }

    // What the next start finds: an intact database, every whole song
    // exactly as served, every partial one a true beginning of it, as long
    // as its row says, and no file without its row.
    void CheckLibrary(int kill)
    {
        SCOPED_TRACE("after kill " + std::to_string(kill));
        ASSERT_EQ(IntegrityCheck(folder), "ok");
        std::map<SongId, long long> lengths;  // before the check
        for (const auto& file : std::filesystem::directory_iterator(SongFolder(folder)))
            lengths[std::strtoull(file.path().filename().c_str(), nullptr, 10)] = static_cast<long long>(file.file_size());
        const LibraryContents contents = ReadBack();
        std::set<SongId> rows;
        for (const auto* list : {&contents.playlist, &contents.loads})
            for (const StoredSong& song : *list) {
                rows.insert(song.id);
                const std::string& served = m_served.at(song.entryId);
                const std::string held = Contents(SongPath(song.id));
                switch (song.state) {
                case StoredState::Complete:
                    EXPECT_TRUE(held == served) << "song " << song.id << ": " << held.size() << " of " << served.size();
                    ++m_whole;
                    break;
                case StoredState::Partial:
                    EXPECT_EQ(held.size(), song.durableBytes) << "song " << song.id;
                    EXPECT_TRUE(served.compare(0, held.size(), held) == 0) << "song " << song.id << " is not the file served";
                    break;
                case StoredState::Waiting:
                    EXPECT_EQ(song.durableBytes, 0u);
                    break;
                case StoredState::Missing:
                    ADD_FAILURE() << "song " << song.id << " lost bytes its row said were held: " << song.durableBytes
                                  << ", its file " << (lengths.count(song.id) ? std::to_string(lengths[song.id]) : "gone");
                    break;
                }
            }
        for (const auto& file : std::filesystem::directory_iterator(SongFolder(folder))) {
            const std::string name = file.path().filename().string();
            const SongId id = std::strtoull(name.c_str(), nullptr, 10);
            EXPECT_TRUE(rows.count(id) != 0) << name << " has no row";
        }
    }

    TestHttpServer m_server;
    std::map<std::string, std::string> m_served;
    int m_whole = 0;
};

}  // namespace

TEST_F(LibraryCrashTest, KilledAtRandomMomentsTheLibraryKeepsWhatWasWrittenAndNothingFalse)
{
    std::mt19937 random(std::random_device{}());
    const unsigned seed = random();
    SCOPED_TRACE("seed " + std::to_string(seed));
    random.seed(seed);
    const int kills = Kills();
    for (int kill = 1; kill <= kills && !HasFailure(); ++kill) {
        RunAndKill(random(), 1 + static_cast<int>(random() % 200));
        CheckLibrary(kill);
    }
    // Not only beginnings were checked: songs became whole on the way.
    EXPECT_GT(m_whole, 0);
}
