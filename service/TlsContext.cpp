#include "service/TlsContext.h"

#include <openssl/ssl.h>

namespace sonvyr {

TlsContext::TlsContext(const std::string& certificate, const std::string& key) : m_wanted(!certificate.empty())
{
    if (!m_wanted)
        return;
    m_context = SSL_CTX_new(TLS_server_method());
    if (!m_context)
        return;
    SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
    // Writes may send part of their bytes, and be tried again from
    // elsewhere in memory: what a stream that writes as the socket takes
    // expects.
    SSL_CTX_set_mode(m_context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_use_certificate_chain_file(m_context, certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_context, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(m_context) != 1) {
        SSL_CTX_free(m_context);
        m_context = nullptr;
    }
}

TlsContext::~TlsContext()
{
    if (m_context)
        SSL_CTX_free(m_context);
}

}  // namespace sonvyr
