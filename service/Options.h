#pragma once
// The command line of sonvyr-service.
#include <cstddef>
#include <string>
#include <vector>

namespace sonvyr {

// Ten minutes: a song made up on a client's request costs a few seconds of
// a core and some 60 MB while it is encoded.
constexpr int MaxSongSeconds = 600;

struct Options
{
    std::string bind = "127.0.0.1";
    int port = 8642;
    size_t rate = 262144;   // bytes a second per download; 0 = no limit
    std::string musicDir;   // serve these MP3 files instead of made-up songs
    std::string cacheDir;   // where made-up songs are kept once encoded
    size_t cacheLimitMiB = 512;  // the most the cache folder holds
    int songSeconds = 0;    // > 0: every made-up song lasts this long (at most MaxSongSeconds)
    std::vector<std::string> allowedHosts;  // names answered besides loopback and --bind
    std::string tlsCert;    // with tlsKey: serve HTTPS with this certificate (PEM)
    std::string tlsKey;
    std::string unixSocket;  // serve on this Unix socket instead of TCP
    std::string whileLocked;  // stop once no process holds a shared lock (flock) on this file
    bool quiet = false;     // no request log
    bool help = false;
};

// Parses argv[1..]; false with a message on a bad or unknown option.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error);

// $XDG_CACHE_HOME/sonvyr-service, else ~/.cache/sonvyr-service, else a
// folder of this user's (named with the user id) under the system's
// temporary one.
std::string DefaultCacheDir();

extern const char* const Usage;

}  // namespace sonvyr
