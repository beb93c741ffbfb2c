/*
 * Builds the paths of the library's folder, its song folder and its song files without touching
 * the disk, and reads an id back from a song file's name by the same naming rule.
 */
#include "library/LibraryPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace library {

namespace {

const char kFolderName[] = "wxsonvyr-player";

// The account's home folder: HOME when set, else the password database's.
std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* account = getpwuid(geteuid()); account && account->pw_dir)
        return account->pw_dir;
    return {};
}

}  // namespace

std::string DefaultLibraryFolder()
{
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return std::string(xdg) + "/" + kFolderName;
    return HomeFolder() + "/.local/share/" + kFolderName;
}

std::string SongFolder(const std::string& folder)
{
    return folder + "/songs";
}

std::string SongFilePath(const std::string& folder, SongId id)
{
    return SongFolder(folder) + "/" + std::to_string(id) + ".mp3";
}

std::size_t SongFileNameLength(const std::string& name, SongId* id)
{
    const std::size_t digits = name.find_first_not_of("0123456789");
    // Each id has one spelling: "007.mp3" is refused for its leading zeros, "0.mp3" further down
    // as no song has id 0, and more than 20 digits cannot fit in 64 bits. "7.mp3.part" gives id 7
    // and length 5.
    if (digits == 0 || digits == std::string::npos || (name[0] == '0' && digits > 1) || digits > 20)
        return 0;
    if (name.compare(digits, std::strlen(".mp3"), ".mp3") != 0)
        return 0;
    errno = 0;
    const unsigned long long value = std::strtoull(name.c_str(), nullptr, 10);
    if (errno == ERANGE || value == 0)
        return 0;
    *id = value;
    return digits + std::strlen(".mp3");
}

}  // namespace library
