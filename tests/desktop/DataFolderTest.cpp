/*
 * Checks where the program looks for its data files. The fixture builds a temporary working
 * directory and an installed folder, and the tests put files in one or the other to see which path
 * FindDataFile returns. The last test checks the default data folder and its override.
 */
#include "desktop/DataFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// A working directory and an installed data folder, both temporary.
class DataFolderTest : public testing::Test
{
protected:
    // The process id keeps runs side by side apart. The old working directory is saved before the
    // change, as it belongs to the whole process.
    void SetUp() override
    {
        m_root = fs::temp_directory_path() / ("datafolder-" + std::to_string(getpid()));
        fs::create_directories(m_root / "cwd");
        fs::create_directories(m_root / "share");
        m_oldCwd = fs::current_path();
        fs::current_path(m_root / "cwd");
    }
    // Leaves the folder before deleting it, so later tests do not start in a directory that is
    // gone.
    void TearDown() override
    {
        fs::current_path(m_oldCwd);
        fs::remove_all(m_root);
    }
    static void Write(const fs::path& path) { std::ofstream(path) << "texte"; }

    fs::path m_root, m_oldCwd;
};

}  // namespace

TEST_F(DataFolderTest, WorkingDirectoryFirstThenTheDataFolders)
{
    const std::string share = (m_root / "share").string();
    EXPECT_EQ(FindDataFile("WelcomeU.txt", {share}), "") << "neither holds it";

    Write(m_root / "share" / "WelcomeU.txt");
    EXPECT_EQ(FindDataFile("WelcomeU.txt", {"", (m_root / "none").string(), share}), share + "/WelcomeU.txt");

    Write("WelcomeU.txt");
    EXPECT_EQ(FindDataFile("WelcomeU.txt", {share}), "WelcomeU.txt") << "the working directory wins";

    fs::create_directory(m_root / "share" / "NoticeU.txt");
    EXPECT_EQ(FindDataFile("NoticeU.txt", {share}), "") << "a folder of that name is no file";
}

TEST(DataFolder, InstalledBesideTheProgramUnderItsPrefix)
{
    const fs::path program = ProgramFolder();
    ASSERT_TRUE(fs::exists(program / "desktop_tests"));
    // A program in /opt/x/bin would have /opt/x/share/wxsonvyr-player.
    EXPECT_EQ(fs::path(DataFolder()), (program.parent_path() / "share" / "wxsonvyr-player"));

    SetDataFolderForTesting("/elsewhere");
    EXPECT_EQ(DataFolder(), "/elsewhere");
    SetDataFolderForTesting("");
}
