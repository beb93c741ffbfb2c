// Where the library lives: the XDG data folder, else the home folder.
#include "library/LibraryPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace library;

namespace {

// Sets an environment variable (unsets it for nullopt) for its lifetime.
class ScopedVariable
{
public:
    // Takes over the variable, and the destructor puts the old value back; one that was unset
    // before leaves m_before empty and is unset again.
    ScopedVariable(const char* name, std::optional<std::string> value) : m_name(name)
    {
        // Copied into a string at once, because the setenv below may invalidate the pointer getenv
        // returned.
        if (const char* before = std::getenv(name))
            m_before = before;
        Set(value);
    }
    ~ScopedVariable() { Set(m_before); }

private:
    void Set(const std::optional<std::string>& value)
    {
        // An empty string and nullopt differ: "" leaves the variable set but empty, nullopt
        // removes it. The table below tries both for XDG_DATA_HOME.
        if (value)
            setenv(m_name, value->c_str(), 1);
        else
            unsetenv(m_name);
    }
    const char* const m_name;
    std::optional<std::string> m_before;
};

TEST(LibraryPaths, TheDataFolderComesFromXdgElseHome)
{
    const struct {
        std::optional<std::string> xdg, home;
        std::string folder;
    } cases[] = {
        {"/data", "/home/u", "/data/wxsonvyr-player"},
        {std::nullopt, "/home/u", "/home/u/.local/share/wxsonvyr-player"},
        {"", "/home/u", "/home/u/.local/share/wxsonvyr-player"},
        {"relative/data", "/home/u", "/home/u/.local/share/wxsonvyr-player"},  // ignored, as XDG says
    };
    // Both guards go at the end of each pass, so a case does not see the values of the one before.
    for (const auto& c : cases) {
        const ScopedVariable xdg("XDG_DATA_HOME", c.xdg);
        const ScopedVariable home("HOME", c.home);
        EXPECT_EQ(DefaultLibraryFolder(), c.folder) << c.xdg.value_or("(unset)");
    }
}

TEST(LibraryPaths, ASongFileIsNamedByItsId)
{
    EXPECT_EQ(SongFilePath("/l", 42), "/l/songs/42.mp3");
    // 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value; an id printed as signed
    // would name the file -1.mp3.
    EXPECT_EQ(SongFilePath("/l", 18446744073709551615u), "/l/songs/18446744073709551615.mp3");
}

}  // namespace
