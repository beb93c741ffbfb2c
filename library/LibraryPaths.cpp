#include "library/LibraryPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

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

}  // namespace library
