/*
 * Opens the sockets on which the server takes clients, handing back a descriptor that is already
 * bound and listening, or -1 with nothing left open. The TCP side takes the first resolved address
 * that works. The Unix side first checks the folder, then probes whatever already lies at the
 * path, and binds only once the path is free. No state is kept between calls, and the caller owns
 * the descriptor.
 */
#include "service/Listeners.h"

#include "system/PrivateFolder.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace sonvyr {

namespace {

constexpr int Backlog = 128;  // a burst of clients waits to be accepted, not refused

// False for an empty path or one that does not fit sun_path with its final zero: where that array
// has 108 bytes, 107 is the longest path taken.
bool UnixAddress(const std::string& path, sockaddr_un* address)
{
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

int ListenOnTcp(const std::string& address, int port, int* boundPort)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port is passed as digits, so no service name is looked up.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    // A name may resolve to several addresses; the loop ends at the first that can be bound and
    // listened on, and a failed candidate resets fd to -1 so that the next is tried.
    for (addrinfo* candidate = found; candidate && fd < 0; candidate = candidate->ai_next) {
        fd = socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC, candidate->ai_protocol);
        if (fd < 0)
            continue;
        // Rebinding right after a restart; never SO_REUSEPORT, which would
        // let a second service share the port.
        const int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (bind(fd, candidate->ai_addr, candidate->ai_addrlen) != 0 || listen(fd, Backlog) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0)
        return -1;
    // With port 0 the kernel picks the port at bind, so it is read back from the socket.
    // *boundPort is untouched on failure.
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
    *boundPort = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                             : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    return fd;
}

bool UnixSocketAnswers(const std::string& path)
{
    sockaddr_un address;
    if (!UnixAddress(path, &address))
        return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A socket file outlives its listener, and connecting to one nobody listens on is refused. The
    // probe sends nothing, but a live service sees a client come and go.
    const bool answers = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return answers;
}

int ListenOnUnixSocket(const std::string& path, std::string* error)
{
    sockaddr_un address;
    if (!UnixAddress(path, &address)) {
        *error = "the socket path " + path + " is empty or too long";
        return -1;
    }
    const size_t slash = path.rfind('/');
    // "/run/x/s" gives "/run/x", "/s" gives "/", and a bare "s" gives the current folder.
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    if (!IsPrivateFolder(folder)) {
        *error = "the folder " + folder + " is not a folder of this user's alone (mode 0700)";
        return -1;
    }
    struct stat info;
    // lstat looks at the path itself, so a symbolic link counts as no socket and is refused rather
    // than followed.
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            *error = path + " is there and is no socket";
            return -1;
        }
        if (UnixSocketAnswers(path)) {
            *error = "a service already answers on " + path;
            return -1;
        }
        // bind fails on a path that exists, even when nothing listens there any more.
        unlink(path.c_str());  // left by a service that ended
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, Backlog) != 0) {
        *error = "cannot listen on " + path + ": " + std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

}  // namespace sonvyr
