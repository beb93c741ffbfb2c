/*
 * Keeps read descriptors in a list ordered by last use, with a map from each owner to its place in
 * that list. The two change together under one mutex. The key is the owner's address alone, so an
 * owner must call ForgetOpenFile before it goes, or a new object at that address would be given
 * the old file.
 */
#include "model/OpenFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace {

struct OpenFiles
{
    std::mutex mutex;
    // Most recently read first.
    std::list<std::pair<const void*, std::shared_ptr<const FileHandle>>> recent;
    std::unordered_map<const void*, decltype(recent)::iterator> byOwner;
};

OpenFiles& Files()
{
    static OpenFiles files;
    return files;
}

}  // namespace

FileHandle::~FileHandle()
{
    close(fd);
}

std::shared_ptr<const FileHandle> OpenForReading(const void* owner, const std::string& path)
{
    OpenFiles& files = Files();
    std::lock_guard<std::mutex> lock(files.mutex);
    const auto found = files.byOwner.find(owner);
    if (found != files.byOwner.end()) {
        // Splicing moves the node without invalidating its iterator, so the map's entry still
        // holds.
        files.recent.splice(files.recent.begin(), files.recent, found->second);
        return found->second->second;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return nullptr;
    auto handle = std::make_shared<const FileHandle>(fd);
    files.recent.emplace_front(owner, handle);
    files.byOwner[owner] = files.recent.begin();
    while (files.recent.size() > kMaxOpenFiles) {
        // The map goes first: its key is read from the node that pop_back destroys.
        files.byOwner.erase(files.recent.back().first);
        files.recent.pop_back();  // closed once its last read is done
    }
    return handle;
}

void ForgetOpenFile(const void* owner)
{
    OpenFiles& files = Files();
    std::lock_guard<std::mutex> lock(files.mutex);
    const auto found = files.byOwner.find(owner);
    if (found == files.byOwner.end())
        return;
    files.recent.erase(found->second);
    files.byOwner.erase(found);
}

std::size_t OpenFileCount()
{
    OpenFiles& files = Files();
    std::lock_guard<std::mutex> lock(files.mutex);
    return files.recent.size();
}
