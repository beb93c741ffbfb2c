#include "service/TlsFiles.h"

#include <gnutls/gnutls.h>

#include <fstream>
#include <sstream>

namespace sonvyr {

namespace {

// A PEM file is a few KB; anything far larger is no certificate.
constexpr std::streamsize MostPemBytes = 1 << 20;

bool ReadSmallFile(const std::string& path, std::string* text)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream bytes;
    bytes << file.rdbuf();
    *text = bytes.str();
    return !text->empty() && static_cast<std::streamsize>(text->size()) <= MostPemBytes;
}

// GnuTLS reads the pair as the server will, and refuses a key that is not
// the certificate's.
bool IsKeyPair(const std::string& certificate, const std::string& key)
{
    gnutls_certificate_credentials_t credentials = nullptr;
    if (gnutls_certificate_allocate_credentials(&credentials) != GNUTLS_E_SUCCESS)
        return false;
    gnutls_datum_t cert{reinterpret_cast<unsigned char*>(const_cast<char*>(certificate.data())),
                        static_cast<unsigned>(certificate.size())};
    gnutls_datum_t pem{reinterpret_cast<unsigned char*>(const_cast<char*>(key.data())),
                       static_cast<unsigned>(key.size())};
    const bool ok = gnutls_certificate_set_x509_key_mem(credentials, &cert, &pem, GNUTLS_X509_FMT_PEM) >= 0;
    gnutls_certificate_free_credentials(credentials);
    return ok;
}

}  // namespace

TlsFiles::TlsFiles(const std::string& certificatePath, const std::string& keyPath)
    : m_wanted(!certificatePath.empty())
{
    if (!m_wanted)
        return;
    m_usable = ReadSmallFile(certificatePath, &m_certificate) && ReadSmallFile(keyPath, &m_key) &&
               IsKeyPair(m_certificate, m_key);
}

}  // namespace sonvyr
