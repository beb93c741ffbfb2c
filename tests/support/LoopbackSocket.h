#pragma once
// Plain sockets to servers on this machine's loopback interface, for tests
// that must see the bytes exactly as sent (no client tidies them).
#include <netinet/in.h>

#include <string>

// 127.0.0.1 with `port` (0: any free port, for bind).
sockaddr_in LoopbackAddress(int port);

// A socket connected to 127.0.0.1:port, or -1 when the connection fails.
int ConnectLoopback(int port);

// Sends `request` as given and reads into `answer` until the server closes;
// false when the connection fails.
bool SendAndReadAll(int port, const std::string& request, std::string* answer);
