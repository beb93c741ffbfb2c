#include "library/StoreErrors.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

namespace library {

const char kDiskFull[] = "disque plein";
const char kReadOnlyFolder[] = "dossier en lecture seule";
const char kNewerLibrary[] = "bibliothèque d'une version plus récente du programme";
const char kDamagedLibrary[] = "bibliothèque endommagée";

std::string SystemErrorText(int systemError)
{
    switch (systemError) {
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
        return kDiskFull;
    case EROFS:
    case EACCES:
    case EPERM:
        return kReadOnlyFolder;
    case ENOMEM:
        return "mémoire insuffisante";
    case EIO:
        return "erreur de lecture ou d'écriture sur le disque";
    default:
        return std::string("erreur du système (") + std::strerror(systemError) + ")";
    }
}

namespace {

// errno of the file operation that failed last on `db`: SQLite keeps it per
// file (the log's or the database's), while sqlite3_system_errno() reads the
// global errno later, often cleared by then.
int LastFileError(sqlite3* db)
{
    int failure = 0;
    sqlite3_file* log = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) == SQLITE_OK && log && log->pMethods)
        log->pMethods->xFileControl(log, SQLITE_FCNTL_LAST_ERRNO, &failure);
    if (failure == 0)
        sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &failure);
    return failure != 0 ? failure : sqlite3_system_errno(db);
}

}  // namespace

std::string SqliteErrorText(sqlite3* db, int code, int systemError)
{
    // errno means something only when the failure came from the system.
    if (db && systemError == 0 && ((code & 0xff) == SQLITE_IOERR || (code & 0xff) == SQLITE_CANTOPEN))
        systemError = LastFileError(db);
    switch (code & 0xff) {
    case SQLITE_FULL:
        return kDiskFull;
    case SQLITE_READONLY:
        return kReadOnlyFolder;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return kDamagedLibrary;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return "bibliothèque occupée par un autre programme";
    case SQLITE_NOMEM:
        return "mémoire insuffisante";
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
        if (systemError != 0)
            return SystemErrorText(systemError);
        return "erreur de lecture ou d'écriture sur le disque";
    default:
        return std::string("erreur de la bibliothèque (") + (db ? sqlite3_errmsg(db) : sqlite3_errstr(code)) + ")";
    }
}

}  // namespace library
