// The library when the system says no: a full disk, a folder it may not
// write, a folder that is not the user's own. It says why in French and
// never harms what was written before.
#include "LibraryTestFolder.h"

#include "library/LibraryPaths.h"
#include "library/StoreErrors.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

using namespace library;

namespace {

// Serves as group id as well as user id below.
const uid_t kNobody = 65534;

// Runs `work` in a child process under an unprivileged user (when the tests
// run as root, who may write anywhere); its answer comes back as text.
std::string AsUnprivilegedUser(const std::function<std::string()>& work)
{
    int channel[2];
    if (pipe(channel) != 0)
        return "no pipe";
    // Giving up all three user ids cannot be undone, so it happens in a child and the test process
    // keeps its own rights for the cases that follow.
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        std::string answer;
        // The order matters: groups first, then the group id, then the user id, since a process
        // that is no longer root may not change its groups. When the tests do not run as root,
        // nothing is dropped and the work runs as the current user.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
                               setresuid(kNobody, kNobody, kNobody) != 0))
            answer = "could not drop privileges";
        else
            answer = work();
        const ssize_t written = write(channel[1], answer.data(), answer.size());
        // _exit ends the child here without running exit handlers or returning into the test,
        // which would otherwise go on in two processes. Status 1 tells the parent that the answer
        // was not written whole.
        _exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
    }
    // The parent must close its own writing end, or the read loop below would never see the end of
    // the pipe.
    close(channel[1]);
    std::string answer;
    char buffer[256];
    // Read before waiting: a child whose answer overfills the pipe would block in write, and a
    // parent already in waitpid would never empty it.
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(got));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? answer : "child failed: " + answer;
}

// Gives `path` and everything below it to `user`.
void GiveTo(const std::string& path, uid_t user)
{
    // lchown and lstat act on a link itself, so nothing outside the tree changes hands. A failed
    // assertion leaves only this call; the calls above it go on with their other entries.
    ASSERT_EQ(lchown(path.c_str(), user, user), 0) << path;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        GiveTo(entry.path().string(), user);
}

// MakeLibrary and ExpectLibraryIntact belong together: the title "avant" and the volume "70"
// written by one are what the other looks for, so a test that changes them must put them back
// first.
class LibraryFailureTest : public LibraryTestFolder
{
protected:
    // A library holding one song found and one setting.
    void MakeLibrary()
    {
        const auto store = OpenStore();
        ASSERT_TRUE(store);
        StoredSong song;
        song.id = 1;
        song.queuedTitle = "avant";
        ASSERT_TRUE(store->AddLoad(song));
        ASSERT_TRUE(store->Found(1, "u", 0, {}));
        ASSERT_TRUE(store->SetSettings({{"volume", "70"}}));
    }

    void ExpectLibraryIntact()
    {
        EXPECT_EQ(IntegrityCheck(folder), "ok");
        const LibraryContents contents = ReadBack();
        ASSERT_EQ(contents.playlist.size(), 1u);
        EXPECT_EQ(contents.playlist[0].title, "avant");
        EXPECT_EQ(contents.settings.at("volume"), "70");
    }
};

TEST_F(LibraryFailureTest, AFullDiskFailsTheWriteAndKeepsWhatWasWritten)
{
    MakeLibrary();
    const auto store = OpenStore();
    ASSERT_TRUE(store);
    // The limit starts from the larger of the database and its write-ahead log and adds 64 KiB, so
    // small writes still have room while the values of 1 MiB (1 << 20) below cannot fit.
    const long long used = std::max(FileLength(folder + "/library.sqlite"), FileLength(folder + "/library.sqlite-wal"));
    {
        const FileSizeLimit limit(static_cast<rlim_t>(used + 64 * 1024));
        ASSERT_TRUE(limit.Set());
        // The new volume would fit by itself, but it shares the call with the big value. The
        // settings read back further down still say 70, so a failed call keeps none of its
        // settings.
        EXPECT_FALSE(store->SetSettings({{"volume", "10"}, {"big", std::string(1 << 20, 'x')}}));
        EXPECT_EQ(store->LastError(), kDiskFull);
        EXPECT_FALSE(store->Rename(1, std::string(1 << 20, 'y')));
        EXPECT_EQ(store->LastError(), kDiskFull);
    }
    // Room again: the same store writes on.
    EXPECT_TRUE(store->Rename(1, "après")) << store->LastError();
    // The title goes back to the one ExpectLibraryIntact looks for.
    EXPECT_TRUE(store->Rename(1, "avant")) << store->LastError();
    EXPECT_EQ(store->Read().settings, (std::map<std::string, std::string>{{"volume", "70"}}));
    ExpectLibraryIntact();
}

TEST_F(LibraryFailureTest, AFolderOrDatabaseItMayNotWriteIsRefused)
{
    const struct {
        const char* what;
        mode_t folderMode, databaseMode;
        const char* error;
    } cases[] = {
        {"read-only folder", 0500, 0600, kReadOnlyFolder},
        {"read-only database", 0700, 0400, "fichier de la bibliothèque en lecture seule"},
    };
    MakeLibrary();
    for (const auto& c : cases) {
        const std::string database = folder + "/library.sqlite";
        ASSERT_EQ(chmod(database.c_str(), c.databaseMode), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
        const bool root = geteuid() == 0;
        if (root) {
            // The local `root` hides the fixture's folder of that name, hence `this->`. Mode 0711
            // lets the other user pass through that folder to the library without listing it.
            ASSERT_EQ(chmod(this->root.c_str(), 0711), 0);
            // Without the change of owner, the child would be refused because the folder is
            // another user's, and the modes would not be tested.
            GiveTo(folder, kNobody);
        }
        const std::string answer = AsUnprivilegedUser([&] {
            std::string error;
            return LibraryStore::Open(folder, &error) ? std::string("opened") : error;
        });
        EXPECT_EQ(answer, c.error) << c.what;
        // Taken back before the check, because ExpectLibraryIntact opens the library from this
        // process, which would be refused a folder owned by kNobody.
        if (root)
            GiveTo(folder, 0);
        ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
        ASSERT_EQ(chmod(database.c_str(), 0600), 0);
        ExpectLibraryIntact();
    }
}

TEST_F(LibraryFailureTest, AFolderNotTheUsersOwnIsRefused)
{
    const std::string elsewhere = root + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    const struct {
        const char* what;
        // Builds the obstacle where the library should be. It relies on `folder` not existing yet,
        // which the remove_all at the end of each round restores.
        std::function<void()> make;
        const char* error;
    } cases[] = {
        {"link", [&] { ASSERT_EQ(symlink(elsewhere.c_str(), folder.c_str()), 0); },
         "le dossier de la bibliothèque est un lien symbolique"},
        {"file", [&] { WriteFileOfLength(folder, 3); }, "la bibliothèque n'est pas un dossier"},
        {"songs a link", [&] {
             ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
             ASSERT_EQ(symlink(elsewhere.c_str(), SongFolder(folder).c_str()), 0);
         },
         "le dossier de la bibliothèque est un lien symbolique"},
    };
    for (const auto& c : cases) {
        c.make();
        std::string error;
        EXPECT_EQ(LibraryStore::Open(folder, &error), nullptr) << c.what;
        // Only the beginning is compared, so a message may go on after the expected text, for
        // instance with a path.
        EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << c.what;
        // remove_all deletes a link and not its target, so `elsewhere` survives for the last
        // check: nothing may have been created through the links.
        std::filesystem::remove_all(folder);
    }
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(LibraryFailureTest, AnotherUsersFolderIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder away";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    GiveTo(folder, kNobody);
    std::string error;
    EXPECT_EQ(LibraryStore::Open(folder, &error), nullptr);
    EXPECT_EQ(error, "le dossier de la bibliothèque appartient à un autre utilisateur (" + folder + ")");
    // The refusal must come before a database is created in the other user's folder.
    EXPECT_EQ(FileLength(folder + "/library.sqlite"), -1);
}

TEST_F(LibraryFailureTest, FoldersAreMadeForTheUserAlone)
{
    // Two parents are missing as well, so the modes of the folders made on the way are checked
    // too.
    folder = root + "/deep/er/library";
    ASSERT_TRUE(OpenStore());
    for (const std::string& path : {root + "/deep", root + "/deep/er", folder, SongFolder(folder)}) {
        struct stat info;
        ASSERT_EQ(lstat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << path;
    }
    // An own folder opened to others is narrowed again.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    ASSERT_TRUE(OpenStore());
    struct stat info;
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
