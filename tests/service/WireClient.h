#pragma once
// A raw HTTP client for the service tests: bytes sent exactly as given (no
// client tidies a path or a header), answers read with a time limit, and
// connections from any loopback address (127.0.0.2 is another client).
#include <string>
#include <vector>

#include <sys/types.h>

struct RawReply
{
    int status = 0;        // 0: no answer (refused, closed or timed out)
    std::string head;      // status line and headers, without the blank line
    std::string body;

    // The value of the first header `name` (any case), or "".
    std::string Header(const std::string& name) const;
};

// Sends `request` from `from` to 127.0.0.1:port and reads until the
// service closes, or until `timeoutMs` pass without a byte.
// The default wait is long: a loaded machine may take seconds to encode a song.
RawReply RawRequest(int port, const std::string& request, int timeoutMs = 20000, const char* from = "127.0.0.1");

// A GET over HTTP/1.0 (the service closes after answering).
RawReply Get(int port, const std::string& target, const std::string& host = "",
             const std::string& moreHeaders = "");

// Sends `request` to 127.0.0.1:port and returns the socket once the
// answer's first bytes have come (a download is then under way), or -1
// when none came within 5 s. The caller reads on and closes it.
int StartAnswer(int port, const std::string& request);

// Reads and drops what comes on `fd` until the other side closes, then
// closes it.
void DrainAndClose(int fd);

// A socket from the loopback address `from` to 127.0.0.1:port, or -1.
int ConnectFrom(const char* from, int port);

// True once the other side has closed or reset `fd` (never waits; reads
// and drops what came before).
bool PeerHasClosed(int fd);

// The most memory a process has held so far (VmHWM), in KiB; -1 if unknown.
long PeakMemoryKiB(pid_t pid);

// The statuses of the answers in a stream of answers, in order; each body
// skipped by its Content-Length (the first answer has none when it answers
// a HEAD: `headFirst`).
std::vector<int> Statuses(const std::string& stream, bool headFirst = false);
