/*
 * Makes a folder with its missing parents, then accepts it only after looking at what is really
 * there. The checks run on existing folders as well as new ones: not a link, a directory, owned by
 * the effective user, closed to others, and last the shared private-folder test. The first that
 * fails sets the error text and ends the call.
 */
#include "library/OwnFolder.h"

#include "library/StoreErrors.h"
#include "system/PrivateFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace library {

namespace {

// mkdir -p, each folder made 0700 (the XDG rules' mode for data folders).
int MakeFolders(const std::string& path)
{
    // EEXIST is also returned for a plain file or a link; MakeOwnFolder's lstat sorts those out.
    if (mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
        return 0;
    if (errno != ENOENT)
        return errno;
    // Finds the parent's last character, skipping doubled slashes: "/home/a//b" gives "/home/a". A
    // path without a parent to make ends the recursion with ENOENT.
    const std::string::size_type slash = path.find_last_not_of('/', path.rfind('/'));
    if (path.rfind('/') == std::string::npos || slash == std::string::npos)
        return ENOENT;
    if (const int failure = MakeFolders(path.substr(0, slash + 1)))
        return failure;
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST ? 0 : errno;
}

}  // namespace

bool MakeOwnFolder(const std::string& path, std::string* error)
{
    if (const int failure = MakeFolders(path)) {
        *error = SystemErrorText(failure);
        return false;
    }
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        *error = SystemErrorText(errno);
        return false;
    }
    if (S_ISLNK(info.st_mode)) {
        *error = "le dossier de la bibliothèque est un lien symbolique (" + path + ")";
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        *error = "la bibliothèque n'est pas un dossier (" + path + ")";
        return false;
    }
    if (info.st_uid != geteuid()) {
        *error = "le dossier de la bibliothèque appartient à un autre utilisateur (" + path + ")";
        return false;
    }
    // Our own folder, opened to others by hand or by an older umask.
    if ((info.st_mode & 077) != 0 && chmod(path.c_str(), info.st_mode & 0700) != 0) {
        *error = SystemErrorText(errno);
        return false;
    }
    if (!IsPrivateFolder(path)) {
        *error = "le dossier de la bibliothèque n'est pas privé (" + path + ")";
        return false;
    }
    return true;
}

}  // namespace library
