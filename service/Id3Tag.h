#pragma once
// The tag written into the songs the service makes (and checked again when
// a song is found in the cache).
#include <string>

namespace sonvyr {

// An ID3v2.4 tag holding TIT2 and TPE1 as UTF-8 text.
std::string BuildId3v2Tag(const std::string& title, const std::string& artist);

}  // namespace sonvyr
