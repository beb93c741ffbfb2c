#pragma once
// Certificates for HTTPS tests, made on the spot with the openssl program
// (nothing secret is kept in the repository): a test certificate authority,
// a server certificate it signed for localhost, 127.0.0.1 and ::1, and a
// self-signed "stranger" for the same names that nobody trusts. Made once
// per test program, in a temporary folder removed at exit. No toolkit.
#include <string>

struct TestCertificates
{
    bool ok = false;
    std::string authority;    // the authority's certificate (PEM): what to trust
    std::string certificate;  // the server's, signed by the authority
    std::string key;
    std::string strangerCertificate;  // self-signed
    std::string strangerKey;
};

const TestCertificates& GetTestCertificates();
