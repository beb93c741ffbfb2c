#include "net/UnixSocketRoute.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace {

std::mutex g_routesMutex;
std::map<std::string, std::string> g_routes;  // lower-case "host:port" -> socket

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
