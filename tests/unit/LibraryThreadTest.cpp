// The library's own thread: changes are written in the order given, nobody
// waits for them but Flush, and a run of failed writes is told once.
#include "LibraryTestFolder.h"

#include "library/Library.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace library;

using LibraryThreadTest = LibraryTestFolder;

TEST_F(LibraryThreadTest, ChangesAreWrittenInOrderAndAllOfThemBeforeItGoes)
{
    {
        Library kept(OpenStore());
        for (int i = 0; i < 50; ++i)
            kept.Post([i](LibraryStore& store) { return store.SetSettings({{"volume", std::to_string(i)}}); });
        // Destroyed at once: every change queued is still written.
    }
    EXPECT_EQ(ReadBack().settings.at("volume"), "49");

    Library kept(OpenStore());
    std::vector<std::string> seen;
    kept.Read([&](LibraryContents contents) { seen.push_back(contents.settings.at("volume")); });
    kept.Post([](LibraryStore& store) { return store.SetSettings({{"volume", "7"}}); });
    kept.Read([&](LibraryContents contents) { seen.push_back(contents.settings.at("volume")); });
    kept.Flush();
    EXPECT_EQ(seen, (std::vector<std::string>{"49", "7"}));
}

TEST_F(LibraryThreadTest, ARunOfFailedWritesIsToldOnceWithTheStoresReason)
{
    Library kept(OpenStore());
    std::vector<std::string> told;
    kept.SetFailureHandler([&](const std::string& why) { told.push_back(why); });
    const auto fails = [](LibraryStore& store) { return store.Rename(12345, "x"); };  // a song it does not hold
    const auto writes = [](LibraryStore& store) { return store.SetSettings({{"page", "2"}}); };
    for (const Library::Job& job : std::vector<Library::Job>{writes, fails, fails, fails, writes, fails, fails})
        kept.Post(job);
    kept.Flush();
    ASSERT_EQ(told.size(), 2u) << "told as writes start failing, not for each";
    EXPECT_EQ(told[0], told[1]);
    EXPECT_NE(told[0], "");
}
