/*
 * Keeps two process-wide tables under one mutex: routes from a host to a socket path, and watches
 * on socket paths. UnixSocketForUrl reads the first; ReportUnixSocketRefused goes through the
 * second, calling back the watchers of a path and telling whether one of them is marked failed.
 * The tables are not linked: ending a route leaves its socket's watches in place.
 */
#include "net/UnixSocketRoute.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>

namespace {

std::mutex g_routesMutex;
std::map<std::string, std::string> g_routes;  // lower-case "host:port" -> socket

// Who serves on a socket, by the number WatchUnixSocket gave (guarded by
// g_routesMutex too).
struct Watch
{
    std::string socket;
    std::function<void()> refused;
    bool failed;  // its server could not be started
};
std::map<int, Watch> g_watches;
int g_lastWatch = 0;

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

}  // namespace

void RouteHostThroughUnixSocket(const std::string& hostAndPort, const std::string& socketPath)
{
    std::lock_guard<std::mutex> lock(g_routesMutex);
    if (socketPath.empty())
        g_routes.erase(Lower(hostAndPort));
    else
        g_routes[Lower(hostAndPort)] = socketPath;
}

std::string UnixSocketForUrl(const std::string& url)
{
    // Plain HTTP only: the socket's server speaks no TLS.
    const std::string scheme = "http://";
    if (Lower(url.substr(0, scheme.size())) != scheme)
        return std::string();
    const size_t end = url.find_first_of("/?#", scheme.size());
    const std::string host = Lower(url.substr(scheme.size(), end == std::string::npos ? end : end - scheme.size()));
    std::lock_guard<std::mutex> lock(g_routesMutex);
    const auto route = g_routes.find(host);
    return route == g_routes.end() ? std::string() : route->second;
}

int WatchUnixSocket(const std::string& socketPath, std::function<void()> refused)
{
    std::lock_guard<std::mutex> lock(g_routesMutex);
    const int watch = ++g_lastWatch;
    g_watches[watch] = {socketPath, std::move(refused), false};
    return watch;
}

void EndUnixSocketWatch(int watch)
{
    std::lock_guard<std::mutex> lock(g_routesMutex);
    g_watches.erase(watch);
}

void SetUnixSocketServerFailed(int watch, bool failed)
{
    std::lock_guard<std::mutex> lock(g_routesMutex);
    const auto found = g_watches.find(watch);
    if (found != g_watches.end())
        found->second.failed = failed;
}

bool ReportUnixSocketRefused(const std::string& socketPath)
{
    std::lock_guard<std::mutex> lock(g_routesMutex);
    bool failed = false;
    for (auto& [number, watch] : g_watches) {
        if (watch.socket != socketPath)
            continue;
        // Runs with g_routesMutex held, which is what makes EndUnixSocketWatch wait for it. The
        // mutex is not recursive, so a callback must not call the functions of this file.
        if (watch.refused)
            watch.refused();
        // No early exit here: the remaining watchers of the path must still be told.
        failed = failed || watch.failed;
    }
    return failed;
}
