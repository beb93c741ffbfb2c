#pragma once
// The listening sockets the server is handed: TCP on an address and port,
// or a Unix socket in a folder only its user can enter.
#include <string>

namespace sonvyr {

// Listens on `address` (a name or an IPv4/IPv6 address) and `port` (0: a
// free one, given in *boundPort). Returns the socket, or -1.
int ListenOnTcp(const std::string& address, int port, int* boundPort);

// Listens on the Unix socket `path`, whose folder must be this user's alone
// (owned, mode 0700, no link): nobody else can then connect, nor put a
// listener of their own there. A socket left by a service that ended is
// replaced; one where a service still answers is not. Returns the socket,
// or -1 with the reason.
int ListenOnUnixSocket(const std::string& path, std::string* error);

// True when something accepts connections on the Unix socket `path`.
bool UnixSocketAnswers(const std::string& path);

}  // namespace sonvyr
