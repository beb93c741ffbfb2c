// A song's bytes in a file: what each way of opening it finds and leaves on
// disk, a disk that fills up, and the words the user reads when a file
// cannot be had. What both storages share is in SongBytesTest.
#include "model/FileBytes.h"
#include "model/FileErrorText.h"
#include "service/TestDir.h"
#include "support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace {

// Reads through a stream of its own, so a test sees what the file holds and not what a FileBytes
// remembers. A missing file gives an empty string, the same as an empty file.
std::string FileText(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteText(const std::filesystem::path& path, const std::string& text)
{
    // The temporary stream closes at the end of this statement, so the text is in the file when
    // the function returns; earlier contents are replaced.
    std::ofstream(path, std::ios::binary) << text;
}

std::string Bytes(size_t count, char seed)
{
    std::string bytes(count, '\0');
    // i * 13 alone repeats every 256 bytes. Adding i / 256 shifts each such block by one, so byte
    // 0 is seed and byte 256 is seed + 1, and a block read from or written to the wrong place
    // shows up.
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>(seed + i * 13 + i / 256);
    return bytes;
}

// googletest builds a fresh fixture for each test, so each one starts with its own TestDir and may
// reuse the name song.mp3.
class FileBytesTest : public testing::Test
{
protected:
    std::string Path(const std::string& name = "song.mp3") const { return (dir / name).string(); }

    TestDir dir;
};

}  // namespace

TEST_F(FileBytesTest, ANewFileIsPrivateEmptyAndArriving)
{
    std::string error;
    const auto bytes = FileBytes::Create(Path(), FileBytes::IfPresent::Refuse, &error);
    ASSERT_TRUE(bytes) << error;
    struct stat status {};
    ASSERT_EQ(stat(Path().c_str(), &status), 0);
    // The mask drops the file type bits. What is left must be read and write for the owner and
    // nothing for anyone else.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(status.st_size, 0);
    const ByteSourceState state = bytes->State();
    EXPECT_EQ(state.available, 0u);
    EXPECT_FALSE(state.Final());
    EXPECT_EQ(bytes->Path(), Path());
}

TEST_F(FileBytesTest, AnExistingFileIsRefusedOrEmptied)
{
    WriteText(dir / "song.mp3", "old bytes");
    std::string error;
    // Refuse must fail before it touches the file, which is why the old contents are read back
    // after the error.
    EXPECT_FALSE(FileBytes::Create(Path(), FileBytes::IfPresent::Refuse, &error));
    EXPECT_EQ(error, "ouverture impossible (EEXIST)");
    EXPECT_EQ(FileText(dir / "song.mp3"), "old bytes");

    const auto bytes = FileBytes::Create(Path(), FileBytes::IfPresent::Truncate, &error);
    ASSERT_TRUE(bytes) << error;
    EXPECT_EQ(bytes->Size(), 0u);
    EXPECT_EQ(FileText(dir / "song.mp3"), "");
}

TEST_F(FileBytesTest, AppendedBytesAreInTheFileAsSoonAsTheyAreReadable)
{
    const auto bytes = FileBytes::Create(Path(), FileBytes::IfPresent::Refuse, nullptr);
    ASSERT_TRUE(bytes);
    const std::string song = Bytes(100000, 3);
    ASSERT_TRUE(bytes->Append(song.data(), 60000));
    EXPECT_EQ(bytes->Written(), 60000u);
    // Read back while the song is still open and before Complete: an Append that kept bytes in a
    // buffer of the process would fail here.
    EXPECT_EQ(FileText(dir / "song.mp3"), song.substr(0, 60000));
    ASSERT_TRUE(bytes->Append(song.data() + 60000, 40000));
    ASSERT_TRUE(bytes->Complete());
    EXPECT_TRUE(bytes->State().complete);
    EXPECT_EQ(bytes->Written(), song.size());
    // Compared inside EXPECT_TRUE so that a failure does not print 100000 binary bytes.
    EXPECT_TRUE(FileText(dir / "song.mp3") == song);
}

// The file holds exactly what is published: bytes taken back leave it.
TEST_F(FileBytesTest, BytesTakenBackLeaveTheFile)
{
    const auto bytes = FileBytes::Create(Path(), FileBytes::IfPresent::Refuse, nullptr);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(bytes->Append("abcdefgh", 8));
    // The argument is the length to keep, not the number of bytes to drop: the 8 bytes become abc,
    // whereas dropping 3 would leave abcde.
    ASSERT_TRUE(bytes->TakeBack(3));
    EXPECT_EQ(FileText(dir / "song.mp3"), "abc");
    // This byte has to land at offset 3. Written at the old end, offset 8, it would leave a gap
    // between abc and Z.
    ASSERT_TRUE(bytes->Append("Z", 1));
    ASSERT_TRUE(bytes->Complete());
    EXPECT_EQ(FileText(dir / "song.mp3"), "abcZ");
}

TEST_F(FileBytesTest, AResumedFileGoesOnRightAfterTheBytesHeld)
{
    const struct {
        const char* what;
        size_t onDisk;  // bytes in the file before; none: no file
        bool exists;
        uint64_t held;
        // Works out as the smaller of onDisk and held: 5000 and 3000 give 3000, 2000 and 3000 give
        // 2000, and without a file it is 0.
        size_t kept;  // where the appends go on
    } cases[] = {
        {"bytes past those held are cut", 5000, true, 3000, 3000},
        {"exactly the bytes held", 5000, true, 5000, 5000},
        {"a file shorter than told goes on from its end", 2000, true, 3000, 2000},
        {"nothing held", 5000, true, 0, 0},
        {"no file: made, from its start", 0, false, 3000, 0},
    };
    const std::string song = Bytes(8000, 5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The row before left a finished file of 8000 bytes, which the row without a file must not
        // find.
        std::filesystem::remove(dir / "song.mp3");
        if (c.exists)
            WriteText(dir / "song.mp3", song.substr(0, c.onDisk));
        std::string error;
        const auto bytes = FileBytes::Resume(Path(), c.held, &error);
        ASSERT_TRUE(bytes) << error;
        EXPECT_EQ(bytes->Written(), c.kept);
        EXPECT_EQ(std::filesystem::file_size(dir / "song.mp3"), c.kept);
        const ByteSourceState state = bytes->State();
        EXPECT_EQ(state.available, c.kept);
        EXPECT_FALSE(state.Final());
        EXPECT_EQ(bytes->Copy(), song.substr(0, c.kept));

        // Continues the song from the offset that was kept, not from the one that was told, so the
        // finished file matches even when less was on disk than held says.
        ASSERT_TRUE(bytes->Append(song.data() + c.kept, song.size() - c.kept));
        ASSERT_TRUE(bytes->Complete());
        EXPECT_TRUE(FileText(dir / "song.mp3") == song);
        EXPECT_TRUE(bytes->Copy() == song);
    }
}

TEST_F(FileBytesTest, AWholeFileOpensCompleteAndTakesNoMoreBytes)
{
    const std::string song = Bytes(300000, 9);
    WriteText(dir / "song.mp3", song);
    std::string error;
    const auto bytes = FileBytes::OpenComplete(Path(), &error);
    ASSERT_TRUE(bytes) << error;
    const ByteSourceState state = bytes->State();
    EXPECT_TRUE(state.complete);
    EXPECT_FALSE(state.failed);
    EXPECT_EQ(state.available, song.size());
    EXPECT_TRUE(bytes->Copy() == song);
    std::string tail(10, '\0');
    // Four bytes are left from this offset and ten are asked for: the read gives the four and says
    // so, rather than failing.
    EXPECT_EQ(bytes->ReadAt(song.size() - 4, tail.data(), tail.size()), 4u);

    // A complete song is at its final state: more bytes are refused, a second Complete still
    // succeeds, and Fail changes nothing. The checks below confirm that neither the size nor the
    // file moved.
    EXPECT_FALSE(bytes->Append("more", 4));
    EXPECT_TRUE(bytes->Complete());
    bytes->Fail();
    EXPECT_TRUE(bytes->State().complete);
    EXPECT_EQ(bytes->Size(), song.size());
    EXPECT_TRUE(FileText(dir / "song.mp3") == song);
}

TEST_F(FileBytesTest, AFileThatCannotBeHadSaysWhy)
{
    std::filesystem::create_directory(dir / "folder.mp3");
    const struct {
        const char* what;
        std::function<std::shared_ptr<FileBytes>(std::string*)> open;
        const char* error;
    } cases[] = {
        {"a new file in a missing folder",
         [&](std::string* e) { return FileBytes::Create(Path("missing/song.mp3"), FileBytes::IfPresent::Refuse, e); },
         "ouverture impossible (ENOENT)"},
        {"a whole file that is not there",
         [&](std::string* e) { return FileBytes::OpenComplete(Path("gone.mp3"), e); }, "ouverture impossible (ENOENT)"},
        {"a folder where the file should be",
         [&](std::string* e) { return FileBytes::OpenComplete(Path("folder.mp3"), e); },
         "ouverture impossible (EISDIR)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(c.open(&error));
        EXPECT_EQ(error, c.error);
        // Opens a second time without a place for the error text: a null pointer is allowed, and
        // the first failed attempt must not have left anything behind that lets this one succeed.
        EXPECT_FALSE(c.open(nullptr));
    }
}

TEST_F(FileBytesTest, AFolderThatCannotBeWrittenIsReadOnly)
{
    std::filesystem::create_directory(dir / "locked");
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // Root writes in any folder of a disk; the system's own folder refuses
    // it as well.
    const std::string path = geteuid() == 0 ? "/sys/sonvyr-song.mp3" : Path("locked/song.mp3");
    std::string error;
    EXPECT_FALSE(FileBytes::Create(path, FileBytes::IfPresent::Refuse, &error));
    EXPECT_EQ(error, "dossier en lecture seule") << path;
    // The checks above are EXPECTs, so this line is reached even when they fail and the folder
    // does not stay locked.
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_all);
}

TEST_F(FileBytesTest, AnAppendPastAFullDiskPublishesNothingAndLeavesTheFileAsItWas)
{
    const std::string song = Bytes(150000, 1);
    const auto bytes = FileBytes::Create(Path(), FileBytes::IfPresent::Refuse, nullptr);
    ASSERT_TRUE(bytes);
    {
        // A limit of 100000 bytes on file size plays the full disk, for this block alone. The
        // first append ends at 60000 and fits; the second would end at 120000 and does not.
        FileSizeLimit full(100000);
        ASSERT_TRUE(full.Set());
        ASSERT_TRUE(bytes->Append(song.data(), 60000));
        // 40000 bytes of these would fit: none is kept.
        EXPECT_FALSE(bytes->Append(song.data() + 60000, 60000));
        EXPECT_EQ(bytes->Error(), "disque plein");
        // The published size, the written size, the file on disk and the readable bytes must all
        // agree on 60000, and the song must not be final, or the appends after this block could
        // not continue it.
        EXPECT_EQ(bytes->Size(), 60000u);
        EXPECT_EQ(bytes->Written(), 60000u);
        EXPECT_FALSE(bytes->State().Final());
        EXPECT_EQ(std::filesystem::file_size(dir / "song.mp3"), 60000u);
        EXPECT_EQ(bytes->Copy(), song.substr(0, 60000));
    }
    // Room again: the song goes on right after its last published byte.
    ASSERT_TRUE(bytes->Append(song.data() + 60000, 90000));
    ASSERT_TRUE(bytes->Complete());
    EXPECT_TRUE(FileText(dir / "song.mp3") == song);
}

TEST_F(FileBytesTest, ADiscardedFileGoesFromItsFolderButStaysReadable)
{
    const auto bytes = FileBytes::Create(Path(), FileBytes::IfPresent::Refuse, nullptr);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(bytes->Append("abcdef", 6));
    // Discard removes the name from the folder, but the bytes must outlive it for a reader that
    // still holds the object.
    bytes->Discard();
    EXPECT_FALSE(std::filesystem::exists(dir / "song.mp3"));
    EXPECT_EQ(bytes->Copy(), "abcdef");
}

TEST_F(FileBytesTest, WholeSongsHoldFewDescriptorsAndADiscardedOneReadsOn)
{
    // A playlist of many whole songs, each read once: only the last few
    // read stay open.
    std::vector<std::shared_ptr<FileBytes>> songs;
    // Four times as many songs as may stay open, so the early ones are certain to have been closed
    // again by the end of the loop.
    for (int i = 0; i < int(kMaxOpenFiles) * 4; ++i) {
        const std::string name = std::to_string(i) + ".mp3";
        WriteText(dir / name, Bytes(1000, i));
        songs.push_back(FileBytes::OpenComplete(Path(name), nullptr));
        ASSERT_TRUE(songs.back());
        EXPECT_TRUE(songs.back()->Copy() == Bytes(1000, i)) << i;
    }
    EXPECT_EQ(OpenFileCount(), kMaxOpenFiles);
    // Read again after its file was closed, it opens again.
    EXPECT_TRUE(songs[0]->Copy() == Bytes(1000, 0));

    // Deleted from the library while a reader still holds it.
    songs[1]->Discard();
    EXPECT_FALSE(std::filesystem::exists(dir / "1.mp3"));
    for (int i = 2; i < int(kMaxOpenFiles) * 2; ++i)
        songs[static_cast<size_t>(i)]->Copy();  // the others push it out of the open files
    // The name is gone, so unlike songs[0] this one cannot be opened again by its path; Discard
    // itself has to see to it that the bytes stay within reach.
    EXPECT_TRUE(songs[1]->Copy() == Bytes(1000, 1));
    // Dropping the songs must close what they still had open, the discarded one included.
    songs.clear();
    EXPECT_EQ(OpenFileCount(), 0u);
}

TEST(FileErrorTextTest, NamesWhatTheUserCanDoSomethingAbout)
{
    // The same error number reads differently by step: EIO has one text each for Write, Flush and
    // Read. A full disk has one text whether the system reports no space, a quota or a file size
    // limit.
    const struct {
        FileStep step;
        int error;
        const char* text;
    } cases[] = {
        {FileStep::Write, ENOSPC, "disque plein"},
        {FileStep::Write, EDQUOT, "disque plein"},
        {FileStep::Write, EFBIG, "disque plein"},
        {FileStep::Flush, ENOSPC, "disque plein"},
        {FileStep::Open, EROFS, "dossier en lecture seule"},
        {FileStep::Open, EACCES, "dossier en lecture seule"},
        {FileStep::Write, EIO, "erreur d'écriture (EIO)"},
        {FileStep::Flush, EIO, "erreur d'écriture sur le disque (EIO)"},
        {FileStep::Open, EMFILE, "ouverture impossible (EMFILE)"},
        {FileStep::Read, EIO, "erreur de lecture (EIO)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileErrorText(c.step, c.error), c.text) << c.error;
}
