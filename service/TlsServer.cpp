/*
 * Picks the server class: plain HTTP without a certificate name, otherwise an SSLServer given both
 * file names.
 */
#include "service/TlsServer.h"

#include <httplib.h>

namespace sonvyr {

std::unique_ptr<httplib::Server> MakeServer(const TlsFiles& tls)
{
    if (!tls.Enabled())
        return std::make_unique<httplib::Server>();
    return std::make_unique<httplib::SSLServer>(tls.certificate.c_str(), tls.key.c_str());
}

}  // namespace sonvyr
