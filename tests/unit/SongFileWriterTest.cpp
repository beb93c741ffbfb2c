// Writing a song's bytes into the library: appended, synced, resumed from
// the durable bytes, never through a link.
#include "LibraryTestFolder.h"

#include "library/LibraryPaths.h"
#include "library/SongFileWriter.h"
#include "library/StoreErrors.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace library;

namespace {

// Runs SongFileWriter against real files in a test folder and checks its two counts, bytes written
// and bytes durable, along with the file on disk. SetUp opens the store, then a test opens a
// writer at a given offset, writes and syncs. What was written holds Pattern()'s bytes, so a file
// resumed or cut short can still be checked from its start.
class SongFileWriterTest : public LibraryTestFolder
{
protected:
    void SetUp() override
    {
        LibraryTestFolder::SetUp();
        ASSERT_TRUE(OpenStore());
    }

    // Returns null after a failed opening, having reported the error; ASSERT needs a void
    // function, so callers assert on the result themselves.
    std::unique_ptr<SongFileWriter> OpenWriter(SongId id, std::uint64_t from)
    {
        std::string error;
        auto writer = SongFileWriter::Open(folder, id, from, &error);
        EXPECT_TRUE(writer) << error;
        return writer;
    }

    // Pattern()'s bytes [from, to).
    static std::string Bytes(std::uint64_t from, std::uint64_t to)
    {
        std::string bytes;
        for (std::uint64_t i = from; i < to; ++i)
            bytes += Pattern(i);
        return bytes;
    }
};

TEST_F(SongFileWriterTest, WritesOnFromTheDurableBytes)
{
    {
        const auto writer = OpenWriter(3, 0);
        ASSERT_TRUE(writer);
        const std::string bytes = Bytes(0, 100);
        ASSERT_TRUE(writer->Write(bytes.data(), bytes.size()));
        EXPECT_EQ(writer->Written(), 100u);
        EXPECT_EQ(writer->Durable(), 0u);
        ASSERT_TRUE(writer->Sync());
        EXPECT_EQ(writer->Durable(), 100u);
    }
    // Bytes past the durable ones are not known good: resumed from 60.
    const auto writer = OpenWriter(3, 60);
    ASSERT_TRUE(writer);
    // Opening at 60 has already cut the 100-byte file, before any write.
    EXPECT_EQ(FileLength(SongPath(3)), 60);
    const std::string rest = Bytes(60, 150);
    ASSERT_TRUE(writer->Write(rest.data(), rest.size()));
    ASSERT_TRUE(writer->Sync());
    EXPECT_EQ(FileLength(SongPath(3)), 150);
    EXPECT_TRUE(HoldsPattern(SongPath(3)));
}

TEST_F(SongFileWriterTest, RefusesAShortFileOrALink)
{
    WriteFileOfLength(SongPath(1), 10);
    std::string error;
    EXPECT_EQ(SongFileWriter::Open(folder, 1, 11, &error), nullptr);
    EXPECT_EQ(error, "fichier de la chanson plus court que prévu");
    EXPECT_EQ(FileLength(SongPath(1)), 10);

    const std::string elsewhere = root + "/elsewhere";
    WriteFileOfLength(elsewhere, 10);
    // Opened from 0 through the link, the target would be cut to nothing; its 10 bytes show it was
    // left alone.
    ASSERT_EQ(symlink(elsewhere.c_str(), SongPath(2).c_str()), 0);
    EXPECT_EQ(SongFileWriter::Open(folder, 2, 0, &error), nullptr);
    EXPECT_EQ(error, "le fichier de la chanson est un lien symbolique");
    EXPECT_EQ(FileLength(elsewhere), 10);
}

TEST_F(SongFileWriterTest, AFullDiskStopsTheWriteWhereItFails)
{
    const auto writer = OpenWriter(4, 0);
    ASSERT_TRUE(writer);
    const std::string bytes = Bytes(0, 10000);
    {
        // Limits the write alone: 4096 of the 10000 bytes go in, and they can still be synced
        // after the failure.
        const FileSizeLimit limit(4096);
        EXPECT_FALSE(writer->Write(bytes.data(), bytes.size()));
        EXPECT_EQ(writer->Error(), kDiskFull);
    }
    EXPECT_EQ(writer->Written(), 4096u);
    ASSERT_TRUE(writer->Sync());
    EXPECT_EQ(writer->Durable(), 4096u);
    EXPECT_EQ(FileLength(SongPath(4)), 4096);
    EXPECT_TRUE(HoldsPattern(SongPath(4)));
}

}  // namespace
