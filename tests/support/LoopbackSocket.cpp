#include "support/LoopbackSocket.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

sockaddr_in LoopbackAddress(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

int ConnectLoopback(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = LoopbackAddress(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendAndReadAll(int port, const std::string& request, std::string* answer)
{
    const int fd = ConnectLoopback(port);
    if (fd < 0)
        return false;
    // MSG_NOSIGNAL makes a peer that has already closed an error return, not a SIGPIPE that would
    // end the process.
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    ssize_t got;
    // Ends on the server's close or on an error; `answer` is appended to, never cleared.
    while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer->append(buffer, static_cast<size_t>(got));
    close(fd);
    return true;
}
