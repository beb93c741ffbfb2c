#pragma once
// The check of the music folder that runs while the service already answers
// from the index of the last run.
#include "service/LiveCatalogue.h"

#include <atomic>
#include <string>

namespace sonvyr {

// Scans `dir` again (its index kept in `indexFolder`, see ScanMusicFolder)
// and has `live` serve what it found. When the scan fails, or `stop` turns
// true first, the catalogue served stays as it is.
void RefreshFromFolder(const std::string& dir, const std::string& indexFolder, LiveCatalogue& live,
                       const std::atomic<bool>& stop);

}  // namespace sonvyr
