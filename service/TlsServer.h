#pragma once
// The server object behind the service: plain HTTP, or HTTPS when given a
// certificate and its private key (PEM files).
#include <memory>
#include <string>

namespace httplib {
class Server;
}

namespace sonvyr {

struct TlsFiles
{
    std::string certificate;  // empty: plain HTTP
    std::string key;

    bool Enabled() const { return !certificate.empty(); }
};

// Never null; an HTTPS server whose files could not be read reports
// is_valid() false.
std::unique_ptr<httplib::Server> MakeServer(const TlsFiles& tls);

}  // namespace sonvyr
