// sonvyr-service: a music catalogue over HTTP, in the formats wxSonvyr
// Player reads, so that the program can be tried without the real site.
#include "service/Catalogue.h"
#include "service/HostPolicy.h"
#include "service/FolderRefresh.h"
#include "service/HttpService.h"
#include "service/LiveCatalogue.h"
#include "service/MusicFolder.h"
#include "service/Options.h"
#include "service/Router.h"
#include "service/SongCache.h"
#include "service/SongStore.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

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

    auto first = NewServedCatalogue();
    Catalogue& catalogue = *first;
    const std::string cacheDir = options.cacheDir.empty() ? DefaultCacheDir() : options.cacheDir;
    std::string indexFolder;
    // With the index the last run left, the service answers at once from
    // it and checks the folder meanwhile (see the scan started below).
    bool checkLater = false;
    if (!options.musicDir.empty()) {
        // The music folder's index is kept in the cache folder (its own
        // part of it), so that a start reads only the files that changed.
        indexFolder = SongCache(cacheDir, uint64_t(options.cacheLimitMiB) << 20).Folder();
        checkLater = CatalogueFromIndex(options.musicDir, indexFolder, &catalogue);
        if (!checkLater && !ScanMusicFolder(options.musicDir, &catalogue, &error, indexFolder)) {
            std::fprintf(stderr, "sonvyr-service: %s\n", error.c_str());
            return 1;
        }
    } else {
        catalogue = GenerateCatalogue();
    }

    SongStore store(catalogue, cacheDir, options.songSeconds, uint64_t(options.cacheLimitMiB) << 20);
    const size_t songCount = catalogue.entries.size();
    const std::string musicDir = catalogue.musicDir;
    // From here on the live catalogue alone holds the first one, which goes
    // once the folder check replaces it.
    const auto live = std::make_shared<LiveCatalogue>(std::move(first));
    if (!store.CacheProblem().empty())
        std::fprintf(stderr, "sonvyr-service: warning: %s; songs are made again at every request\n",
                     store.CacheProblem().c_str());
    const bool tls = !options.tlsCert.empty();
    Router router(live, store, options.songSeconds, tls ? "https" : "http");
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
    std::string where;
    if (!options.unixSocket.empty()) {
        if (!service.BindUnix(options.unixSocket, &error)) {
            std::fprintf(stderr, "sonvyr-service: %s\n", error.c_str());
            return 1;
        }
        where = options.unixSocket;
    } else {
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
        where = options.bind + ":" + std::to_string(port);
    }
    // Serving the program's copies: once none holds its shared lock (the
    // last has ended, however it ended), the service ends too.
    const int lock = options.whileLocked.empty() ? -1 : open(options.whileLocked.c_str(), O_RDONLY | O_CLOEXEC);
    if (!options.whileLocked.empty() && lock < 0) {
        std::fprintf(stderr, "sonvyr-service: cannot open %s\n", options.whileLocked.c_str());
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
    if (lock >= 0) {
        // Blocked in flock() until the lock is free; the process may end
        // before that, the thread with it. It stops the service as a
        // SIGTERM would, through the thread that waits for signals.
        std::thread([lock] {
            if (flock(lock, LOCK_EX) == 0) {
                std::fprintf(stderr, "sonvyr-service: no program uses it any more\n");
                kill(getpid(), SIGTERM);
            }
        }).detach();
    }

    if (options.musicDir.empty())
        std::fprintf(stderr, "sonvyr-service: %zu made-up songs, cached in %s (at most %zu MiB)\n", songCount,
                     cacheDir.c_str(), options.cacheLimitMiB);
    else
        std::fprintf(stderr, "sonvyr-service: %zu songs from %s\n", songCount, musicDir.c_str());
    std::printf("listening on %s\n", where.c_str());
    std::fflush(stdout);

    std::atomic<bool> stopScan{false};
    std::thread check;
    if (checkLater)
        check = std::thread([&] { RefreshFromFolder(options.musicDir, indexFolder, *live, stopScan); });

    service.Run();

    stopScan = true;
    if (check.joinable())
        check.join();

    // Run() also ends when listening fails; the waiter then needs a signal.
    if (!signalled)
        pthread_kill(signalWaiter.native_handle(), SIGTERM);
    signalWaiter.join();
    return 0;
}
