// sonvyr-service: a music catalogue over HTTP, in the formats wxSonvyr
// Player reads, so that the program can be tried without the real site.
#include "service/Catalogue.h"
#include "service/HostPolicy.h"
#include "service/HttpService.h"
#include "service/MusicFolder.h"
#include "service/Options.h"
#include "service/Router.h"
#include "service/SongStore.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

#include <pthread.h>

int main(int argc, char** argv)
{
    using namespace sonvyr;

    Options options;
    std::string error;
    if (!ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
        std::fprintf(stderr, "sonvyr-service: %s\n\n%s", error.c_str(), Usage);
        return 2;
    }
    if (options.help) {
        std::fputs(Usage, stdout);
        return 0;
    }

    // SIGINT and SIGTERM are taken by one thread that waits for them; every
    // other thread (started below, so they inherit the mask) never sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Catalogue catalogue;
    if (!options.musicDir.empty()) {
        if (!ScanMusicFolder(options.musicDir, &catalogue, &error)) {
            std::fprintf(stderr, "sonvyr-service: %s\n", error.c_str());
            return 1;
        }
    } else {
        catalogue = GenerateCatalogue();
    }
    const std::string cacheDir = options.cacheDir.empty() ? DefaultCacheDir() : options.cacheDir;

    SongStore store(catalogue, cacheDir, options.songSeconds, uint64_t(options.cacheLimitMiB) << 20);
    if (!store.CacheProblem().empty())
        std::fprintf(stderr, "sonvyr-service: warning: %s; songs are made again at every request\n",
                     store.CacheProblem().c_str());
    const bool tls = !options.tlsCert.empty();
    Router router(catalogue, store, options.songSeconds, tls ? "https" : "http");
    HttpSettings settings;
    settings.bytesPerSecond = options.rate;
    settings.allowedHosts = options.allowedHosts;
    settings.log = !options.quiet;
    settings.tlsCertificate = options.tlsCert;
    settings.tlsKey = options.tlsKey;
    HttpService service(router, settings);
    if (!service.IsReady()) {
        std::fprintf(stderr, "sonvyr-service: cannot use the certificate %s with the key %s\n",
                     options.tlsCert.c_str(), options.tlsKey.c_str());
        return 1;
    }
    if (!IsLoopbackAddress(options.bind))
        std::fprintf(stderr,
                     "sonvyr-service: warning: listening on %s, not only on this machine: anyone who can reach "
                     "it can read the catalogue%s\n",
                     options.bind.c_str(), options.musicDir.empty() ? "" : " and your music folder");
    const int port = service.Bind(options.bind, options.port);
    if (port < 0) {
        std::fprintf(stderr, "sonvyr-service: cannot listen on %s:%d\n", options.bind.c_str(), options.port);
        return 1;
    }

    std::atomic<bool> signalled{false};
    std::thread signalWaiter([&service, &stopSignals, &signalled] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        signalled = true;
        if (signal != 0)
            std::fprintf(stderr, "sonvyr-service: stopping (signal %d)\n", signal);
        service.Stop();
    });

    if (options.musicDir.empty())
        std::fprintf(stderr, "sonvyr-service: %zu made-up songs, cached in %s (at most %zu MiB)\n",
                     catalogue.entries.size(), cacheDir.c_str(), options.cacheLimitMiB);
    else
        std::fprintf(stderr, "sonvyr-service: %zu songs from %s\n", catalogue.entries.size(),
                     catalogue.musicDir.c_str());
    std::printf("listening on %s:%d\n", options.bind.c_str(), port);
    std::fflush(stdout);

    service.Run();

    // Run() also ends when listening fails; the waiter then needs a signal.
    if (!signalled)
        pthread_kill(signalWaiter.native_handle(), SIGTERM);
    signalWaiter.join();
    return 0;
}
