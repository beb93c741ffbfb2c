/*
 * Judges the folder from a single lstat; a path that cannot be examined gives false.
 */
#include "system/PrivateFolder.h"

#include <sys/stat.h>
#include <unistd.h>

bool IsPrivateFolder(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 077) == 0;
}
