#pragma once
// Runs the real sonvyr-service program for a test: on a free port of the
// loopback address, with its own cache folder, stopped (SIGTERM) when the
// object goes, or when the thread that made the object ends (make it on the
// test's main thread). Needs no toolkit.
#include <string>
#include <vector>

#include <sys/types.h>

class CatalogueService
{
public:
    struct Settings
    {
        long rate = 0;           // bytes a second per download; 0 = no limit
        int songSeconds = 3;     // length of every made-up song
        std::string musicDir;    // serve these MP3 files instead
        std::string cacheDir;    // empty: a fresh temporary folder
        std::string logFile;     // where its standard error goes; empty: ours
        std::string tlsCertificate;  // with tlsKey: serve HTTPS (PEM files)
        std::string tlsKey;
        std::vector<std::string> moreArgs;  // further options, given last
    };

    CatalogueService();
    explicit CatalogueService(const Settings& settings);
    ~CatalogueService();

    CatalogueService(const CatalogueService&) = delete;
    CatalogueService& operator=(const CatalogueService&) = delete;

    // True once it has said it is listening.
    bool IsRunning() const { return m_port > 0; }
    int Port() const { return m_port; }
    pid_t Pid() const { return m_pid; }
    // "127.0.0.1:PORT", the form the program's host setting takes.
    std::string HostPort() const;
    // "http://127.0.0.1:PORT", or https:// for a service with a certificate
    std::string BaseUrl() const;
    const std::string& CacheDir() const { return m_cacheDir; }

    // Sends `signal` and waits up to `timeoutMs` for the program to end.
    // Returns its exit status (as from waitpid), or -1 when it had to be
    // killed or was not running.
    int Stop(int signal = 15, int timeoutMs = 10000);

    // Path of the program the tests run.
    static std::string Binary();

private:
    void Start(const Settings& settings);

    pid_t m_pid = -1;
    int m_port = 0;
    bool m_tls = false;
    std::string m_cacheDir;
    bool m_ownCacheDir = false;
};
