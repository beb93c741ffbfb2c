// The catalogue service under hostile and heavy use, in one run:
//   - resident memory during and after a flood of endless request heads,
//   - page latency while 30 slow clients and 48 HEAD requests run,
//   - a request on a kept connection beside one on a new connection,
//   - a folder of 100 000 songs: cold and warm start, search latency,
//   - wake-ups of the idle service.
// Usage: service_bench [FOLDER]   (FOLDER: where the 100 000 files are made
// once and kept; default /tmp/sonvyr-bench-100k)
#include "WireClient.h"

#include "support/CatalogueService.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's order alone. The index is p times the count,
// rounded down and capped at the last value: with 200 values, 0.99 picks index 198 and 1.0 picks
// 199 instead of 200.
double Percentile(std::vector<double> values, double p)
{
    // Needed before the cap below: size() - 1 on an empty vector would wrap round to a huge index.
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

// `name` must include its colon, as in "VmRSS:"; the number is read after it and the tab that
// follows. Memory fields come back in kB, "Threads:" as a plain count. The result is -1 when the
// file or the field is missing, for instance once the process has ended.
long StatusField(pid_t pid, const char* name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, std::strlen(name), name) == 0)
            return std::atol(line.c_str() + std::strlen(name) + 1);
    }
    return -1;
}

// Context switches of every thread of `pid` so far: each is a wake-up.
long Switches(pid_t pid)
{
    long total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    // /proc/PID/status covers the main thread alone, so each thread's own file is added up. A
    // thread that ends takes its count with it, so a difference between two calls means most when
    // the set of threads stays the same.
    for (const auto& task : fs::directory_iterator(tasks)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            // 24 and 27 are the lengths of the two labels with their colons. Both are compared
            // from the start of the line, so the first cannot match inside the second.
            if (line.compare(0, 24, "voluntary_ctxt_switches:") == 0 ||
                line.compare(0, 27, "nonvoluntary_ctxt_switches:") == 0)
                total += std::atol(line.c_str() + line.find(':') + 1);
        }
    }
    return total;
}

// Sends `bytes` as fast as the service takes them, until it closes.
void SendUntilClosed(int port, const std::string& bytes, const std::string& from)
{
    const int fd = ConnectFrom(from.c_str(), port);
    if (fd < 0)
        return;
    for (size_t sent = 0; sent < bytes.size();) {
        // send may take less than it is offered, so the loop goes on from what was accepted.
        // MSG_NOSIGNAL turns a connection closed by the service into an error return; otherwise
        // SIGPIPE would end the whole bench.
        const ssize_t put = send(fd, bytes.data() + sent, std::min<size_t>(bytes.size() - sent, 65536), MSG_NOSIGNAL);
        if (put <= 0)
            break;
        sent += static_cast<size_t>(put);
    }
    close(fd);
}

CatalogueService::Settings Quiet()
{
    CatalogueService::Settings settings;
    settings.moreArgs = {"--quiet"};
    return settings;
}

// Measures memory in three ways: samples taken every 5 ms during the flood, the kernel's own peak
// (VmHWM), which also catches spikes between samples, and the resident size once the threads have
// gone down.
void LongHeadFlood()
{
    CatalogueService service(Quiet());
    const pid_t pid = service.Pid();
    // One page is served before the idle figure is read, so what the first request sets up is not
    // blamed on the flood.
    Get(service.Port(), "/");
    const long idle = StatusField(pid, "VmRSS:");
    // The blank line that would end the head never comes, so the service sees one header growing
    // by up to 64 MiB. All clients share this one string by reference, which keeps the bench's own
    // memory small.
    const std::string endless = "GET / HTTP/1.1\r\nX-Long: " + std::string(64 << 20, 'a');
    std::atomic<bool> flooding{true};
    // Written by the sampler alone and read here only after its join, so it needs no atomic.
    long during = 0;
    std::thread sampler([&] {
        while (flooding) {
            during = std::max(during, StatusField(pid, "VmRSS:"));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::vector<std::thread> clients;
    for (int i = 0; i < 200; ++i)
        clients.emplace_back([&, i] { SendUntilClosed(service.Port(), endless, "127.0.0." + std::to_string(2 + i % 50)); });
    for (std::thread& client : clients)
        client.join();
    flooding = false;
    sampler.join();
    // Read before the wait below, as the report gives the number of threads right at the end of
    // the flood.
    const long threads = StatusField(pid, "Threads:");
    // Gives the service up to 5 s (500 waits of 10 ms) to come down to 4 threads, so the "after"
    // figure is not taken while many connection threads are still ending.
    for (int i = 0; i < 500 && StatusField(pid, "Threads:") > 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::printf("long-head flood (200 clients from 50 addresses, 64 MiB heads each): resident %.1f MB idle, "
                "%.1f MB at most during (peak %.1f MB), %.1f MB after (%ld threads at the end of the flood)\n",
                idle / 1024.0, during / 1024.0, StatusField(pid, "VmHWM:") / 1024.0,
                StatusField(pid, "VmRSS:") / 1024.0, threads);
}

void PagesUnderLoad()
{
    CatalogueService::Settings settings = Quiet();
    settings.songSeconds = 120;
    CatalogueService service(settings);
    const int port = service.Port();
    std::vector<int> slow;
    for (int i = 0; i < 30; ++i) {
        const int fd = ConnectFrom(("127.0.0." + std::to_string(2 + i % 10)).c_str(), port);
        // 24 is the length of this text: 16 bytes of request line and 8 of an unfinished header.
        // The head stays open, so each connection remains half-asked until it is closed after the
        // measurement.
        send(fd, "GET / HTTP/1.1\r\nX-Slow: ", 24, MSG_NOSIGNAL);
        slow.push_back(fd);
    }
    std::atomic<bool> loading{true};
    std::atomic<int> refused{0}, answered{0};
    std::vector<std::thread> heads;
    for (int i = 0; i < 48; ++i) {
        heads.emplace_back([&, i] {
            for (int round = 0; loading; ++round) {
                // Each thread walks through the songs 1001 to 1300 from its own start: thread 0
                // begins at 1001, thread 1 at 1006, and both wrap after 1300. The 48 threads share
                // 12 addresses, four on each. A 503 counts as told to come back, any other outcome
                // as answered.
                const RawReply reply = RawRequest(port, "HEAD /media/" + std::to_string(1001 + (i * 5 + round) % 300) +
                                                            ".mp3 HTTP/1.0\r\n\r\n", 60000,
                                                  ("127.0.1." + std::to_string(2 + i % 12)).c_str());
                (reply.status == 503 ? refused : answered)++;
            }
        });
    }
    // Lets the load build up before the first page is timed.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<double> latencies;
    const auto start = Clock::now();
    for (int i = 0; i < 200; ++i) {
        const auto asked = Clock::now();
        // Even turns open a song page, odd ones run a search; %e9 is the Latin-1 byte for é. Only
        // pages with status 200 enter the latencies, so the printed count shows how many of the
        // 200 were left out.
        const RawReply page = Get(port, i % 2 ? "/search/0/caf%e9" : "/open/" + std::to_string(1001 + i));
        if (page.status == 200)
            latencies.push_back(MsSince(asked));
    }
    const double seconds = MsSince(start) / 1000;
    // Must come before the joins, since the HEAD threads loop until it is false. The slow
    // connections are closed only afterwards, so they last through the whole measurement.
    loading = false;
    for (std::thread& head : heads)
        head.join();
    for (int fd : slow)
        close(fd);
    std::printf("pages while 30 slow clients and 48 HEAD loops run: %zu of 200 answered, p50 %.1f ms, p99 %.1f ms "
                "(HEADs in %.1f s: %d answered, %d told to come back)\n",
                latencies.size(), Percentile(latencies, 0.5), Percentile(latencies, 0.99), seconds, answered.load(),
                refused.load());
}

void KeptVersusFresh()
{
    CatalogueService service(Quiet());
    const int port = service.Port();
    const std::string request = "GET /open/1004 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // An untimed first request, so that neither series pays for whatever the service does only
    // once for this page.
    Get(port, "/open/1004");
    std::vector<double> fresh, kept;
    for (int i = 0; i < 200; ++i) {
        const auto asked = Clock::now();
        // Each turn pays for connecting, asking and closing; the kept series below connects once,
        // outside its timing.
        RawRequest(port, "GET /open/1004 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        fresh.push_back(MsSince(asked));
    }
    const int fd = ConnectFrom("127.0.0.1", port);
    // Lives outside the loop because one recv may bring part of an answer, or bytes beyond it;
    // whatever is left over starts the next answer.
    std::string pending;
    char buffer[65536];
    for (int i = 0; i < 200; ++i) {
        const auto asked = Clock::now();
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        // One answer: its head, then its Content-Length of body.
        while (true) {
            const size_t end = pending.find("\r\n\r\n");
            if (end != std::string::npos) {
                RawReply head;
                head.head = pending.substr(0, end);
                // `end` is where the blank line starts, so the answer takes the head, 4 bytes of
                // line ends and the body: a head of 150 bytes with a Content-Length of 1000 gives
                // 1154.
                const size_t total = end + 4 + std::strtoull(head.Header("Content-Length").c_str(), nullptr, 10);
                if (pending.size() >= total) {
                    pending.erase(0, total);
                    break;
                }
            }
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            pending.append(buffer, static_cast<size_t>(got));
        }
        kept.push_back(MsSince(asked));
    }
    close(fd);
    std::printf("a page on a new connection: p50 %.2f ms, p99 %.2f ms; on a kept connection: p50 %.2f ms, "
                "p99 %.2f ms\n",
                Percentile(fresh, 0.5), Percentile(fresh, 0.99), Percentile(kept, 0.5), Percentile(kept, 0.99));
}

// ID3v2.4 stores sizes as four bytes of 7 bits, highest first, with each top bit clear. 300 is 2 *
// 128 + 44 and becomes 0, 0, 2, 44. Sizes must stay below 2^28, as higher bits are dropped.
std::string SyncSafe(size_t n)
{
    return {char(n >> 21 & 0x7F), char(n >> 14 & 0x7F), char(n >> 7 & 0x7F), char(n & 0x7F)};
}

// An MP3 file of a tag and a few frames' worth of bytes.
std::string TaggedFile(const std::string& title, const std::string& artist)
{
    std::string frames;
    // A frame is its id, its size, two flag bytes and the content. The content starts with '\3',
    // the mark for UTF-8 text, which is why the size is one more than the text.
    for (const auto& [id, text] : {std::make_pair("TIT2", title), std::make_pair("TPE1", artist)})
        frames += std::string(id) + SyncSafe(text.size() + 1) + std::string(2, '\0') + '\3' + text;
    // The explicit length 3 keeps the two zero bytes, which would otherwise end the literal after
    // '\4'. They are version 4, revision 0 and no flags.
    return "ID3" + std::string("\4\0\0", 3) + SyncSafe(frames.size()) + frames + std::string(418, '\xff');
}

void MakeFolder(const fs::path& folder, int count)
{
    // Written last, so a run stopped halfway leaves no marker and the next one writes the files
    // again. Only its presence is checked: after a change to `count`, the words or the tags, the
    // folder has to be deleted by hand.
    const fs::path done = folder / ".complete";
    if (fs::exists(done))
        return;
    const char* words[] = {"nuit", "soleil", "pluie", "valse", "matin", "lune", "route", "piano", "hiver", "rêve",
                           "forêt", "étoile", "jardin", "silence", "voyage", "plage", "miroir", "tempête"};
    // The fixed seed repeats the same draws whenever the folder is made again, so figures from
    // different runs stay comparable.
    std::mt19937 random(42);
    auto word = [&] { return std::string(words[random() % (sizeof words / sizeof words[0])]); };
    for (int i = 0; i < count; ++i) {
        const fs::path album = folder / ("album" + std::to_string(i / 100));
        // A new album folder starts at every hundredth file: songs 0 to 99 go to album0, song 100
        // opens album1. It has to exist before the stream below can create a file in it.
        if (i % 100 == 0)
            fs::create_directories(album);
        std::ofstream(album / ("song" + std::to_string(i) + ".mp3"), std::ios::binary)
            << TaggedFile(word() + " " + word() + " " + std::to_string(i), "Artiste " + word());
    }
    std::ofstream(done) << count;
}

// Times the construction of the service object alone. `*service` should be empty on entry:
// otherwise the old service would still run while the new one starts, and its shutdown would count
// in the time.
double StartMs(CatalogueService::Settings settings, pid_t* pid, std::unique_ptr<CatalogueService>* service)
{
    const auto start = Clock::now();
    *service = std::make_unique<CatalogueService>(settings);
    const double ms = MsSince(start);
    *pid = (*service)->Pid();
    return ms;
}

void HundredThousandSongs(const fs::path& folder)
{
    const auto making = Clock::now();
    MakeFolder(folder, 100000);
    std::printf("100 000-file folder ready in %.1f s (%s)\n", MsSince(making) / 1000, folder.c_str());
    const fs::path cache = folder.parent_path() / (folder.filename().string() + "-cache");
    // Drops the index of an earlier run, so the first start is truly cold. The second start finds
    // the index left by the first.
    fs::remove_all(cache);
    CatalogueService::Settings settings;
    settings.musicDir = folder.string();
    settings.cacheDir = cache.string();
    settings.moreArgs = {"--quiet"};
    settings.logFile = cache.string() + ".log";
    pid_t pid = 0;
    std::unique_ptr<CatalogueService> service;
    const double cold = StartMs(settings, &pid, &service);
    // Ends the first service before the second starts on the same folder and cache.
    service.reset();
    // Taken before the warm start, so the first page and the folder check are both counted from
    // the launch, not from the moment the service is up.
    const auto starting = Clock::now();
    const double warm = StartMs(settings, &pid, &service);
    const int port = service->Port();
    // With its index the service answers while it checks the folder again.
    const int firstStatus = Get(port, "/search/0/nuit").status;
    const double firstPage = MsSince(starting);
    std::printf("start with 100 000 songs: %.0f ms without its index (every file read), %.0f ms with it; "
                "first result page (%d) %.0f ms after the start\n",
                cold, warm, firstStatus, firstPage);
    // The service says when its check ends: the searches below are timed
    // after it, as most of a session's are.
    const auto logged = [&] {
        std::ifstream log(settings.logFile);
        return std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
    };
    // Reads the whole log again every 20 ms. After 60 s it stops waiting and the bench goes on, so
    // a figure near 60000 ms below may mean that the message never came.
    while (logged().find(", checked") == std::string::npos && MsSince(starting) < 60000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::printf("folder checked again %.0f ms after the start\n", MsSince(starting));

    std::string thousands;
    // Joins 4000 one-letter words with underscores, a_b_c and so on, starting again at a after z:
    // 7999 characters in the path.
    for (int i = 0; i < 4000; ++i)
        thousands += (i ? "_" : "") + std::string(1, char('a' + i % 26));
    std::string longWords;
    for (int i = 0; i < 60; ++i)
        longWords += "silencieusement_";
    // In "r%eave" the escape is %ea, the Latin-1 byte for ê, so the word asked for is "rêve", one
    // of those in the made titles.
    const std::string searches[] = {"nuit", "nuit_soleil", "e", "a_e_i_o_u_n_t_r", "zzz", "artiste_piano_12",
                                    "r%eave", thousands, longWords, ""};
    std::vector<double> latencies;
    for (int round = 0; round < 30; ++round) {
        for (const std::string& words : searches) {
            const auto asked = Clock::now();
            const RawReply page = Get(port, "/search/0/" + words);
            // Unlike in PagesUnderLoad, the time is kept whatever the status; a status other than
            // 200 is also printed.
            latencies.push_back(MsSince(asked));
            if (page.status != 200)
                std::printf("  search %.20s: %d\n", words.c_str(), page.status);
        }
    }
    std::printf("search among 100 000 songs (%zu requests: common, rare, 1 letter, 8 words, 4000 words, long "
                "words): p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
                latencies.size(), Percentile(latencies, 0.5), Percentile(latencies, 0.99),
                Percentile(latencies, 1.0));
    std::printf("resident with 100 000 songs: %.1f MB\n", StatusField(pid, "VmRSS:") / 1024.0);

    // The bench sends nothing during these 5 s, so the switches counted are the service's own: 50
    // more than before would print as 10.0 a second.
    const long before = Switches(pid);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::printf("idle: %.1f wake-ups a second (all threads, over 5 s)\n", (Switches(pid) - before) / 5.0);
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
    // The default follows the system's temporary folder, so TMPDIR can move it away from /tmp. Its
    // parent also receives the index and the log.
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "sonvyr-bench-100k";
    LongHeadFlood();
    PagesUnderLoad();
    KeptVersusFresh();
    HundredThousandSongs(folder);
    return 0;
}
