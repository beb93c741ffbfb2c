#pragma once
// What the service needs to speak HTTPS: its certificate and private key
// (PEM files), read once into an OpenSSL context that every connection uses.
#include <string>

struct ssl_ctx_st;
typedef struct ssl_ctx_st SSL_CTX;

namespace sonvyr {

class TlsContext
{
public:
    // Empty names: plain HTTP, no context.
    TlsContext(const std::string& certificate, const std::string& key);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    bool Wanted() const { return m_wanted; }
    // The context, or null for plain HTTP or when the files could not be used.
    SSL_CTX* Get() const { return m_context; }

private:
    bool m_wanted;
    SSL_CTX* m_context = nullptr;
};

}  // namespace sonvyr
