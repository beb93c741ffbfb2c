#pragma once
// What the service needs to speak HTTPS: its certificate (chain) and
// private key, PEM files read once and checked to belong together before
// the server is given them.
#include <string>

namespace sonvyr {

class TlsFiles
{
public:
    // Empty names: plain HTTP.
    TlsFiles(const std::string& certificatePath, const std::string& keyPath);

    bool Wanted() const { return m_wanted; }
    // True when both files were read and the key is the certificate's.
    bool Usable() const { return m_usable; }
    // The PEM texts, for the server.
    const std::string& Certificate() const { return m_certificate; }
    const std::string& Key() const { return m_key; }

private:
    bool m_wanted;
    bool m_usable = false;
    std::string m_certificate;
    std::string m_key;
};

}  // namespace sonvyr
