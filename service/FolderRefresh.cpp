#include "service/FolderRefresh.h"

#include "service/MusicFolder.h"

#include <cstdio>
#include <memory>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

namespace sonvyr {

void RefreshFromFolder(const std::string& dir, const std::string& indexFolder, LiveCatalogue& live,
                       const std::atomic<bool>& stop)
{
    // Behind every request: the check may take seconds of a core, the
    // pages it competes with a few milliseconds each.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
    auto fresh = NewServedCatalogue();
    std::string error;
    if (ScanMusicFolder(dir, fresh.get(), &error, indexFolder, &stop)) {
        std::fprintf(stderr, "sonvyr-service: %zu songs from %s, checked\n", fresh->entries.size(),
                     fresh->musicDir.c_str());
        live.Replace(std::move(fresh));
        // The scan's index too was freed in small pieces: its pages go back
        // to the system, so that a start from the index ends up as small as
        // a start that scanned the folder.
        malloc_trim(0);
    } else if (!stop) {
        std::fprintf(stderr, "sonvyr-service: warning: %s; the songs of the last run are served\n", error.c_str());
    }
}

}  // namespace sonvyr
