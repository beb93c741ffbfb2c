/*
 * Runs library tests against a real folder on disk. SetUp makes a fresh root, OpenStore and
 * ReadBack work on the library's place below it, and TearDown unlocks the tree and removes it. The
 * free functions look at the files from outside the store: WriteFileOfLength and HoldsPattern
 * agree on their bytes through Pattern, and IntegrityCheck opens a connection of its own.
 */
#include "LibraryTestFolder.h"

#include "library/LibraryPaths.h"
#include "library/Sqlite.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace library {

// GoogleTest finds this through the namespace of its argument, so it has to stay in StoredSong's
// own.
void PrintTo(const StoredSong& song, std::ostream* out)
{
    // Indexed by the state's numeric value: the names have to follow the enum's order, and a state
    // added there needs one here.
    const char* states[] = {"Waiting", "Partial", "Complete", "Missing"};
    *out << "{id " << song.id << ", entry '" << song.entryId << "', queued '" << song.queuedTitle << "', title '"
         << song.title << "', url '" << song.fileUrl << "', size " << song.size << ", etag '" << song.validators.etag
         << "', modified '" << song.validators.lastModified << "', " << states[static_cast<int>(song.state)]
         << ", durable " << song.durableBytes << "}";
}

}  // namespace library

namespace {

// Opens every folder below `path` to its owner again, so that it can go.
void OpenToOwner(const std::string& path)
{
    struct stat info;
    // lstat does not follow symbolic links, so a link's target outside the tree keeps its
    // permissions.
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return;
    // Comes before opendir, which fails on a folder its owner may not read.
    chmod(path.c_str(), 0700);
    if (DIR* listing = opendir(path.c_str())) {
        std::vector<std::string> names;
        while (const dirent* entry = readdir(listing))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        // Closed before going down, so that one listing at most is open however deep the tree is.
        closedir(listing);
        for (const std::string& name : names)
            OpenToOwner(path + "/" + name);
    }
}

}  // namespace

void LibraryTestFolder::SetUp()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/sonvyr-library-XXXXXX";
    // mkdtemp writes the unique name over the six X's in place, hence the writable buffer of
    // `name`.
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    root = name;
    folder = root + "/library";
}

void LibraryTestFolder::TearDown()
{
    OpenToOwner(root);
    // With an error code, remove_all reports a failure here instead of throwing out of TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

std::unique_ptr<library::LibraryStore> LibraryTestFolder::OpenStore()
{
    std::string error;
    std::unique_ptr<library::LibraryStore> store = library::LibraryStore::Open(folder, &error);
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; the
    // caller gets null.
    EXPECT_TRUE(store) << error;
    return store;
}

library::LibraryContents LibraryTestFolder::ReadBack()
{
    const std::unique_ptr<library::LibraryStore> store = OpenStore();
    return store ? store->Read() : library::LibraryContents{};
}

std::string LibraryTestFolder::SongPath(library::SongId id) const
{
    return library::SongFilePath(folder, id);
}

char Pattern(std::uint64_t offset)
{
    // Repeats every 23 bytes: offset 22 gives w, 23 gives a again. As 23 divides no power of two,
    // bytes shifted by a block show: offset 4096 gives c, not a.
    return static_cast<char>('a' + offset % 23);
}

void WriteFileOfLength(const std::string& path, std::uint64_t length)
{
    std::string bytes(length, '\0');
    for (std::uint64_t i = 0; i < length; ++i)
        bytes[i] = Pattern(i);
    // Truncating lets a test shorten a file it wrote before, as from 50 bytes to 20.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

long long FileLength(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

bool HoldsPattern(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::uint64_t offset = 0;
    // Checks the bytes present, not how many there are: an empty file gives true, so the length
    // needs FileLength.
    for (char byte; file.get(byte); ++offset)
        if (byte != Pattern(offset))
            return false;
    return true;
}

std::string IntegrityCheck(const std::string& folder)
{
    int code = 0;
    int systemError = 0;
    // Without SQLITE_OPEN_CREATE, a missing database is reported instead of made anew and found in
    // order.
    const auto db = library::sql::Connection::Open(folder + "/library.sqlite", SQLITE_OPEN_READWRITE, &code,
                                                   &systemError);
    if (!db)
        return "not opened: " + std::string(sqlite3_errstr(code));
    library::sql::Statement check(*db, "PRAGMA integrity_check");
    return check.Step() == SQLITE_ROW ? check.Text(0) : "not checked";
}

