#include "service/FolderRefresh.h"

#include "service/MusicFolder.h"

#include <cstdio>
#include <memory>

namespace sonvyr {

void RefreshFromFolder(const std::string& dir, const std::string& indexFolder, LiveCatalogue& live,
                       const std::atomic<bool>& stop)
{
    auto fresh = std::make_shared<Catalogue>();
    std::string error;
    if (ScanMusicFolder(dir, fresh.get(), &error, indexFolder, &stop)) {
        live.Replace(std::move(fresh));
    } else if (!stop) {
        std::fprintf(stderr, "sonvyr-service: warning: %s; the songs of the last run are served\n", error.c_str());
    }
}

}  // namespace sonvyr
