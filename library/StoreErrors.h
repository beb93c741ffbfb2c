#pragma once
// The library's failures in the user's words (French), from SQLite's result
// codes and the system's errno.
#include <string>

struct sqlite3;

namespace library {

// The texts a caller may want to tell apart.
extern const char kDiskFull[];
extern const char kReadOnlyFolder[];
extern const char kNewerLibrary[];
extern const char kDamagedLibrary[];

// Why SQLite failed with `code` on `db` (null before a connection exists;
// then `systemError` is errno of the failed call).
std::string SqliteErrorText(sqlite3* db, int code, int systemError = 0);

// Why a file operation failed with `systemError` (errno).
std::string SystemErrorText(int systemError);

}  // namespace library
