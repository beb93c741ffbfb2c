/*
 * Makes a small set of TLS certificates by running the openssl program in a fresh temporary
 * folder. The first call of GetTestCertificates does the work and later calls return the same
 * result; callers should look at `ok` before using the paths.
 */
#include "support/TestCertificates.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

const char* const kNewKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
const char* const kNames = "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1";

bool Run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

struct Folder
{
    std::string path;
    ~Folder()
    {
        std::error_code error;
        if (!path.empty())
            std::filesystem::remove_all(path, error);
    }
};

TestCertificates Make(Folder& folder)
{
    TestCertificates made;
    // mkdtemp writes the chosen name over the X's, so it needs a buffer it may change.
    std::string pattern = (std::filesystem::temp_directory_path() / "sonvyr-tls-XXXXXX").string();
    if (!mkdtemp(&pattern[0]))
        return made;
    // Set only once the folder exists, so the destructor removes nothing that was not made here.
    folder.path = pattern;
    const std::string dir = pattern + "/";
    made.authority = dir + "authority.pem";
    made.certificate = dir + "server.pem";
    made.key = dir + "server.key";
    made.strangerCertificate = dir + "stranger.pem";
    made.strangerKey = dir + "stranger.key";
    // The temporary stream closes at the end of this statement, so openssl finds the file
    // complete.
    std::ofstream(dir + "server.ext") << kNames << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";

    const std::string openssl = "openssl ";
    // Each step needs the files of those before it: the authority's key and the request must exist
    // before the server certificate is signed. The chain stops at the first failure.
    made.ok =
        Run(openssl + "req -x509 " + kNewKey + " -days 2 -subj /CN=Sonvyr-Test-Authority -keyout " + dir +
            "authority.key -out " + made.authority +
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign") &&
        Run(openssl + "req " + kNewKey + " -subj /CN=localhost -keyout " + made.key + " -out " + dir + "server.csr") &&
        Run(openssl + "x509 -req -days 2 -in " + dir + "server.csr -CA " + made.authority + " -CAkey " + dir +
            "authority.key -CAcreateserial -extfile " + dir + "server.ext -out " + made.certificate) &&
        Run(openssl + "req -x509 " + kNewKey + " -days 2 -subj /CN=localhost -keyout " + made.strangerKey +
            " -out " + made.strangerCertificate + " -addext " + kNames);
    if (!made.ok)
        std::fprintf(stderr, "TestCertificates: the openssl program could not make the test certificates\n");
    return made;
}

}  // namespace

const TestCertificates& GetTestCertificates()
{
    // Declared before `made`, which fills it; being static, it keeps the files until exit.
    static Folder folder;
    static const TestCertificates made = Make(folder);
    return made;
}
