/*
 * Locates the installed data folder from where the running executable lies, and a data file by
 * trying its bare name and then a list of folders. File system failures come back as an empty
 * string or as not found. The test override is the one piece of shared state, read and written
 * under a mutex.
 */
#include "desktop/DataFolder.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Guards g_testFolder, where empty means no override.
std::mutex g_folderMutex;
std::string g_testFolder;

bool HoldsFile(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

}  // namespace

std::string ProgramFolder()
{
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : program.parent_path().string();
}

std::string DataFolder()
{
    {
        std::lock_guard<std::mutex> lock(g_folderMutex);
        if (!g_testFolder.empty())
            return g_testFolder;
    }
    const std::string program = ProgramFolder();
    if (program.empty())
        return {};
    // Works on the path's text alone, so the folder need not exist.
    return (fs::path(program) / SONVYR_DATA_FROM_BIN).lexically_normal().string();
}

void SetDataFolderForTesting(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(g_folderMutex);
    g_testFolder = folder;
}

std::string FindDataFile(const std::string& name, const std::vector<std::string>& folders)
{
    if (HoldsFile(name))
        return name;
    for (const std::string& folder : folders) {
        // An empty folder would only give the bare name again, already tried above.
        if (folder.empty())
            continue;
        const fs::path path = fs::path(folder) / name;
        if (HoldsFile(path))
            return path.string();
    }
    return {};
}
