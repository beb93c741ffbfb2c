#pragma once
// The command line of sonvyr-service.
#include <cstddef>
#include <string>
#include <vector>

namespace sonvyr {

struct Options
{
    std::string bind = "127.0.0.1";
    int port = 8642;
    size_t rate = 262144;   // bytes a second per download; 0 = no limit
    std::string musicDir;   // serve these MP3 files instead of made-up songs
    std::string cacheDir;   // where made-up songs are kept once encoded
    int songSeconds = 0;    // > 0: every made-up song lasts this long
    std::string tlsCert;    // with tlsKey: serve HTTPS with this certificate (PEM)
    std::string tlsKey;
    bool quiet = false;     // no request log
    bool help = false;
};

// Parses argv[1..]; false with a message on a bad or unknown option.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error);

// $XDG_CACHE_HOME/sonvyr-service, else ~/.cache/sonvyr-service, else a
// folder under the system's temporary one.
std::string DefaultCacheDir();

extern const char* const Usage;

}  // namespace sonvyr
