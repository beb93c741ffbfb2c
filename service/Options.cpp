/*
 * Turns the command line into an Options and works out the default cache folder. ParseOptions
 * walks the arguments once: it splits off a value joined with "=", handles the two flags, takes
 * the next argument as the value where one is still needed, then checks and stores it. Numbers go
 * through ParseNumber and allowed hosts through IsHostName, while the other texts only have to be
 * non-empty. The first bad argument ends the walk with a message; the check on options that depend
 * on each other waits until all have been read.
 */
#include "service/Options.h"

#include "service/HostPolicy.h"

#include <cstdlib>

#include <unistd.h>

namespace sonvyr {

// The defaults and limits in this text are typed by hand: 8642, 262144, 512 and 600 must be
// changed here whenever Options or MaxSongSeconds changes.
const char* const Usage =
    "Usage: sonvyr-service [options]\n"
    "Serves a music catalogue over HTTP in the formats wxSonvyr Player reads.\n"
    "\n"
    "  --port N          port to listen on (default 8642; 0 takes a free one)\n"
    "  --bind ADDRESS    address to listen on (default 127.0.0.1; any other than\n"
    "                    a loopback address is warned about)\n"
    "  --allow-host NAME answer requests made to NAME too (repeatable); loopback\n"
    "                    names and the --bind address are always answered\n"
    "  --rate N          bytes a second per download (default 262144; 0 = no limit)\n"
    "  --music-dir DIR   serve the MP3 files of DIR instead of made-up songs\n"
    "  --cache-dir DIR   where made-up songs are kept once encoded\n"
    "                    (default $XDG_CACHE_HOME/sonvyr-service)\n"
    "  --cache-limit MB  the most the cache folder holds, in MiB (default 512)\n"
    "  --song-seconds N  every made-up song lasts N seconds, 1 to 600\n"
    "                    (default 20 to 60)\n"
    "  --tls-cert FILE   serve HTTPS with this certificate (PEM; with --tls-key)\n"
    "  --tls-key FILE    the certificate's private key (PEM)\n"
    "  --socket PATH     serve on the Unix socket PATH instead of TCP; its folder\n"
    "                    must be yours alone (mode 0700)\n"
    "  --while-locked FILE  stop once no process holds a shared lock (flock)\n"
    "                    on FILE: the copies of the program that use the\n"
    "                    service each hold one\n"
    "  --quiet           no request log on standard error\n"
    "  --help            this text\n"
    "\n"
    "Once it accepts connections it prints \"listening on ADDRESS:PORT\" (or\n"
    "\"listening on PATH\") on\n"
    "standard output. It stops on SIGINT or SIGTERM.\n";

namespace {

// Takes digits only, so a sign, a space or a unit such as "10k" is refused. *value is written only
// on success, and both lo and hi are allowed values.
bool ParseNumber(const std::string& text, long long lo, long long hi, long long* value)
{
    // Twelve digits come to 999999999999 at most, so the sum below can't overflow a long long and
    // the range can be checked after the loop.
    if (text.empty() || text.size() > 12)
        return false;
    long long number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
    }
    if (number < lo || number > hi)
        return false;
    *value = number;
    return true;
}

}  // namespace

// Options are stored as they are met, so a repeated one overrides the earlier value, and after a
// failure *options may hold part of the command line. *error is written only on failure.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error)
{
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        const size_t equals = name.find('=');
        // Only the first "=" splits, so "--music-dir=/a=b" gives the value "/a=b".
        if (name.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            hasValue = true;
        }
        // Parsing goes on after --help, so a bad option later on still makes the call fail.
        if (name == "--help" || name == "-h") {
            options->help = true;
            continue;
        }
        if (name == "--quiet") {
            options->quiet = true;
            continue;
        }
        // An option that takes a value must be both in this list and in the chain below. One that
        // is only listed here would reach the last branch and be stored as the cache folder.
        const bool takesValue = name == "--port" || name == "--bind" || name == "--rate" || name == "--music-dir" ||
                                name == "--cache-dir" || name == "--cache-limit" || name == "--song-seconds" ||
                                name == "--allow-host" || name == "--tls-cert" || name == "--tls-key" ||
                                name == "--socket" || name == "--while-locked";
        if (!takesValue) {
            *error = "unknown option " + args[i];
            return false;
        }
        // hasValue tells "--bind=" from "--bind": the first has been given an empty value, which
        // is refused further down, and must not take the next argument in its place.
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                *error = "option " + name + " needs a value";
                return false;
            }
            // The next argument is taken whatever it looks like, even with leading dashes. Moving
            // i on keeps the loop from reading it again as an option.
            value = args[++i];
        }
        long long number = 0;
        if (name == "--port") {
            if (!ParseNumber(value, 0, 65535, &number)) {
                *error = "--port takes a number from 0 to 65535";
                return false;
            }
            options->port = static_cast<int>(number);
        } else if (name == "--rate") {
            if (!ParseNumber(value, 0, 1LL << 40, &number)) {
                *error = "--rate takes a number of bytes a second (0 for no limit)";
                return false;
            }
            options->rate = static_cast<size_t>(number);
        } else if (name == "--song-seconds") {
            if (!ParseNumber(value, 1, MaxSongSeconds, &number)) {
                *error = "--song-seconds takes a number from 1 to " + std::to_string(MaxSongSeconds);
                return false;
            }
            options->songSeconds = static_cast<int>(number);
        } else if (name == "--cache-limit") {
            if (!ParseNumber(value, 1, 1 << 20, &number)) {
                *error = "--cache-limit takes a number of MiB from 1 to 1048576";
                return false;
            }
            options->cacheLimitMiB = static_cast<size_t>(number);
        } else if (name == "--allow-host") {
            if (!IsHostName(value)) {
                *error = "--allow-host takes a host name or IPv4 address, without a port";
                return false;
            }
            // Names add up here, where other options replace their earlier value.
            options->allowedHosts.push_back(value);
        } else if (value.empty()) {
            *error = "option " + name + " needs a value";
            // An empty text would look just like an option that was never given, for instance to
            // the certificate check after the loop.
            return false;
        } else if (name == "--bind") {
            options->bind = value;
        } else if (name == "--music-dir") {
            options->musicDir = value;
        } else if (name == "--tls-cert") {
            options->tlsCert = value;
        } else if (name == "--tls-key") {
            options->tlsKey = value;
        } else if (name == "--socket") {
            options->unixSocket = value;
        } else if (name == "--while-locked") {
            options->whileLocked = value;
        } else {
            // Only --cache-dir is left by now.
            options->cacheDir = value;
        }
    }
    // Checked after the loop since the two may come in either order. The comparison is true when
    // exactly one of them is set.
    if (options->tlsCert.empty() != options->tlsKey.empty()) {
        *error = "--tls-cert and --tls-key go together";
        return false;
    }
    return true;
}

// Only builds the name; no folder is made or looked for here.
std::string DefaultCacheDir()
{
    // Used only when it is an absolute path: a relative one would move the cache with the working
    // directory. An unset or empty variable falls through to HOME in the same way.
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && *xdg == '/')
        return std::string(xdg) + "/sonvyr-service";
    const char* home = std::getenv("HOME");
    if (home && *home == '/')
        return std::string(home) + "/.cache/sonvyr-service";
    // A shared folder: the name is this user's, and SongCache refuses it
    // should someone else have made it first.
    const char* tmp = std::getenv("TMPDIR");
    // For user id 1000 and no usable TMPDIR this gives "/tmp/sonvyr-service-cache-1000".
    return std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/sonvyr-service-cache-" + std::to_string(geteuid());
}

}  // namespace sonvyr
