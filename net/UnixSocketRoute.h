#pragma once
// Requests to one host of this machine may go through a Unix socket instead
// of TCP: the bundled catalogue serves there, in a folder only its user can
// enter, so that no other user's program can answer in its place. The URLs
// stay as they are ("http://localhost:8642/..."); only the way to the
// server changes. The answers must then come from that catalogue itself
// (it names itself in its Server header): anything else there is a foreign
// server, and the transfer fails ForeignServer.
#include <functional>
#include <string>

// From now on, plain-HTTP requests to `hostAndPort` ("localhost:8642", any
// case) go through the Unix socket `socketPath`. An empty path ends the route.
void RouteHostThroughUnixSocket(const std::string& hostAndPort, const std::string& socketPath);

// The socket that requests for `url` (escaped) go through, or "" for TCP.
std::string UnixSocketForUrl(const std::string& url);

// What the bundled catalogue's answers carry in their Server header.
inline constexpr char kBundledServerName[] = "sonvyr-service";

// The one who serves on `socketPath` hears, through `refused`, of every
// request that found nothing listening there, so that it may start its
// server again. `refused` runs on the requesting thread under the routes'
// lock: it only takes note. Answers a number naming the watch.
int WatchUnixSocket(const std::string& socketPath, std::function<void()> refused);
// Returns once no call of the watch's `refused` is under way; none follows.
void EndUnixSocketWatch(int watch);
// Whether the server the watch stands for could not be started: requests
// that find nothing on its socket then fail CatalogueNotStarted rather than
// Unreachable.
void SetUnixSocketServerFailed(int watch, bool failed);
// A request through `socketPath` found nothing listening: tells the socket's
// watchers, and answers whether its server could not be started.
bool ReportUnixSocketRefused(const std::string& socketPath);
