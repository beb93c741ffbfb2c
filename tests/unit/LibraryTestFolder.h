#pragma once
// What the library's tests share: a temporary folder of its own for each
// test, files of a given length, a file size limit, and how a stored song
// prints.
#include "library/LibraryStore.h"
#include "support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace library {

void PrintTo(const StoredSong& song, std::ostream* out);

}  // namespace library

// Each test gets `root`, a new temporary folder removed after it, and
// `folder`, the library's place inside it (not made).
class LibraryTestFolder : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // The store on `folder`; fails the test when it does not open.
    std::unique_ptr<library::LibraryStore> OpenStore();
    // Opens, reads, closes.
    library::LibraryContents ReadBack();
    std::string SongPath(library::SongId id) const;

    std::string root;
    std::string folder;
};

// A file of `length` bytes following Pattern().
void WriteFileOfLength(const std::string& path, std::uint64_t length);
char Pattern(std::uint64_t offset);
// The file's length, -1 when there is none.
long long FileLength(const std::string& path);
// True when the file holds Pattern()'s bytes from its start.
bool HoldsPattern(const std::string& path);
// The result of `PRAGMA integrity_check` on the database of `folder`.
std::string IntegrityCheck(const std::string& folder);
