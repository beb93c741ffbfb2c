// The service over real loopback sockets, in this process: routes, 404s
// for every way out of the catalogue, download speed, stopping, HTTPS.
#include "service/Catalogue.h"
#include "service/HttpService.h"
#include "service/Id3Tag.h"
#include "service/SongTags.h"
#include "service/MusicFolder.h"
#include "service/Router.h"
#include "service/SongStore.h"

#include "AudioBytes.h"
#include "WireClient.h"
#include "support/LoopbackSocket.h"
#include "support/TestCertificates.h"

#include <gtest/gtest.h>
#include <curl/curl.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

using namespace sonvyr;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The tests pass a rate of 0 where a download is not to be slowed down.
HttpSettings Quiet(size_t rate)
{
    HttpSettings settings;
    settings.bytesPerSecond = rate;
    settings.log = false;
    return settings;
}

// The service on a free port, served from a thread of this process.
class RunningService
{
public:
    // Binds before the thread starts, so the port is known when the constructor returns. A failed
    // bind starts no thread, which is why tests check `port` before they use the service.
    RunningService(const Catalogue& catalogue, const std::string& cacheDir, size_t rate, int songSeconds = 2)
        : store(catalogue, cacheDir, songSeconds), router(catalogue, store, songSeconds), service(router, Quiet(rate))
    {
        // Port 0 lets the system pick a free one, so tests running side by side do not collide.
        port = service.Bind("127.0.0.1", 0);
        if (port > 0)
            thread = std::thread([this] { service.Run(); });
    }
    ~RunningService()
    {
        // Stop has to come before the join, since the thread is inside Run until then. The join
        // has to come before the members are destroyed, since Run uses them, and destroying a
        // std::thread that is still joinable ends the program.
        service.Stop();
        if (thread.joinable())
            thread.join();
    }

    // The order of these members matters: they are built in the order declared, the router is
    // handed the store and the service is handed the router. They are destroyed in reverse, so the
    // service goes before what it was built on.
    SongStore store;
    Router router;
    HttpService service;
    int port = -1;
    std::thread thread;
};

// Gives each test an empty folder and a newly generated catalogue, since GoogleTest builds a new
// fixture object for every test.
class ServiceHttp : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and the test's name together keep tests apart when several processes run
        // them at once.
        dir = fs::temp_directory_path() / ("sonvyr-http-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an earlier run with the same process id is cleared first, so that no
        // old cache files are found.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
    Catalogue catalogue = GenerateCatalogue();
};

// `status` stays 0 when the transfer fails, for instance in the TLS handshake, so a failure cannot
// be mistaken for an HTTP answer.
struct CurlReply
{
    long status = 0;
    std::string body;
};

// The write callback for curl, which may call it several times for one body. It must return the
// number of bytes it was given, as any other number makes curl abort the transfer.
size_t Append(char* bytes, size_t size, size_t count, void* body)
{
    static_cast<std::string*>(body)->append(bytes, size * count);
    return size * count;
}

// A GET over HTTPS, trusting the authority `caFile` only.
CurlReply HttpsGet(const std::string& url, const std::string& caFile, const std::string& range = "")
{
    CurlReply reply;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // curl checks the certificate and the host name by default, so a successful reply also shows
    // that the certificate holds for the address in the URL.
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    // "*" switches off any proxy set in the environment, which could not reach this machine's
    // loopback address.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    if (!range.empty())
        curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_cleanup(curl);
    return reply;
}

}  // namespace

TEST_F(ServiceHttp, EveryRouteAnswers)
{
    RunningService service(catalogue, (dir / "cache").string(), 0);
    ASSERT_GT(service.port, 0);
    // Sent as the Host header with each request, and expected again inside the link that
    // /open/1004 writes.
    const std::string host = "127.0.0.1:" + std::to_string(service.port);

    // `contains` is looked for in the body, for the redirect too. The search rows ask for the same
    // title with é as one Latin-1 byte (%e9) and as UTF-8 (%c3%a9), and both must find song 1004.
    // The /find row goes the other way: "Café+Noir" in UTF-8 comes back as the lower-case path
    // caf%e9_noir.
    struct Case
    {
        std::string target;
        int status;
        std::string contentType;
        std::string contains;
    } cases[] = {
        {"/", 200, "text/html; charset=utf-8", "Sonvyr"},
        {"/search/0/caf%e9_noir", 200, "text/html; charset=utf-8", "<td><a href=\"/open/1004\">Caf\xc3\xa9 noir</a></td>"},
        {"/search/0/caf%c3%a9_noir", 200, "text/html; charset=utf-8", "<td><a href=\"/open/1004\">Caf\xc3\xa9 noir</a></td>"},
        {"/search/0/", 200, "text/html; charset=utf-8", "Page 1 sur 6"},
        {"/open/1004", 200, "text/html; charset=utf-8", "javascript:openRadio('http://" + host + "/radio/1004/?autoplay=')"},
        {"/radio/1004/?autoplay=1", 200, "text/html; charset=utf-8", "<audio"},
        {"/radio/1004/sounds/playlist.php", 200, "text/xml; charset=utf-8", "title=\"Caf\xc3\xa9 noir\""},
        {"/radio/1004/sounds/1004.mp3", 200, "audio/mpeg", "ID3"},
        {"/media/1004.mp3", 200, "audio/mpeg", "ID3"},
        {"/find?q=Caf%C3%A9+Noir", 302, "text/html; charset=utf-8", "/search/0/caf%e9_noir"},
    };
    for (const Case& c : cases) {
        const RawReply reply = Get(service.port, c.target, host);
        EXPECT_EQ(reply.status, c.status) << c.target;
        EXPECT_NE(reply.head.find("Content-Type: " + c.contentType), std::string::npos) << c.target;
        EXPECT_NE(reply.body.find(c.contains), std::string::npos) << c.target;
    }
}

TEST_F(ServiceHttp, UnknownPathsAndWaysOutOfTheCatalogueGet404)
{
    // A file next to the cache that a traversal would aim at.
    std::ofstream(dir / "secret.txt") << "secret";
    RunningService service(catalogue, (dir / "cache").string(), 0);
    ASSERT_GT(service.port, 0);

    // These include wrong ids, missing or extra path parts, and traversals written plainly,
    // percent-encoded, encoded twice and with backslashes. Small differences count: "/search/0" is
    // refused here although "/search/0/" is a page, and song 1005 exists but not in radio 1004.
    // The last two hold escapes that are broken or cut short.
    const std::string targets[] = {
        "/nothing", "/open", "/open/", "/open/999", "/open/1004/", "/open/abc", "/search", "/search/0",
        "/search/x/rock", "/search/-1/rock", "/search/0/rock/more", "/radio/1004", "/radio/1004/sounds/",
        "/radio/1004/sounds/1005.mp3",            // a song that is not in this radio
        "/radio/9999/sounds/playlist.php", "/media/1004", "/media/1004.mp3.html", "/media/999.mp3",
        "/media/../secret.txt", "/media/%2e%2e/secret.txt", "/media/%2E%2E%2Fsecret.txt",
        "/radio/1004/sounds/..%2f..%2f..%2fsecret.txt", "/radio/1004/../../secret.txt",
        "/media/..%5csecret.txt", "/media/..\\secret.txt", "/media/1004.mp3%00", "/open/1004%00.html",
        "/media/%252e%252e/secret.txt", "//media/1004.mp3", "/media//1004.mp3",
        "../secret.txt", "http://127.0.0.1/open/1004", "/" + (dir / "secret.txt").string(),
        "/media/" + (dir / "secret.txt").string(), "/find?q=%zz", "/find?q=caf%e",
    };
    for (const std::string& target : targets) {
        const RawReply reply = Get(service.port, target);
        EXPECT_EQ(reply.status, 404) << target;
        // Many of the targets contain the word themselves, so this catches an error page that
        // repeats the path as well as one that leaks the file.
        EXPECT_EQ(reply.body.find("secret"), std::string::npos) << target;
    }
    // The path exists, so a wrong method gets 405 and not the 404 of an unknown path.
    EXPECT_EQ(RawRequest(service.port, "POST /open/1004 HTTP/1.0\r\nContent-Length: 0\r\n\r\n").status, 405);
}

TEST_F(ServiceHttp, ForgedHostHeadersAreNotWrittenIntoPages)
{
    RunningService service(catalogue, (dir / "cache").string(), 0);
    ASSERT_GT(service.port, 0);
    // With no Host header the link must fall back to the address and port the client connected to.
    const std::string own = "http://127.0.0.1:" + std::to_string(service.port) + "/radio/1004/";
    // No Host header: the address the request came in on.
    const RawReply plain = Get(service.port, "/open/1004");
    EXPECT_EQ(plain.status, 200);
    EXPECT_NE(plain.body.find("openRadio('" + own + "?autoplay=')"), std::string::npos);
    for (const std::string& host : {std::string("evil')\"><script>x</script>"), std::string("sonvyr.example:80")}) {
        // The first name tries to break out of the quoted script string and open a tag; the second
        // is well formed but foreign. Both must be refused with 421, and the refusal must not
        // repeat the name either.
        const RawReply reply = Get(service.port, "/open/1004", host);
        EXPECT_EQ(reply.status, 421) << host;
        EXPECT_EQ(reply.body.find("<script>x"), std::string::npos);
        EXPECT_EQ(reply.body.find("sonvyr.example"), std::string::npos);
    }
    // localhost is accepted with a port other than the one the service listens on, and the link
    // carries the port as the header gave it.
    EXPECT_NE(Get(service.port, "/open/1004", "localhost:80").body.find("openRadio('http://localhost:80/"),
              std::string::npos);
}

TEST_F(ServiceHttp, DownloadsKeepToTheirRate)
{
    // 2 s songs at 64 kbit/s are about 16 KB; 16 KB/s makes about a second.
    const size_t rate = 16 * 1024;
    // Two services over one cache folder, alike but for the rate, so the difference in speed can
    // be put down to the limit.
    RunningService slow(catalogue, (dir / "cache").string(), rate);
    RunningService fast(catalogue, (dir / "cache").string(), 0);
    ASSERT_GT(slow.port, 0);
    ASSERT_GT(fast.port, 0);

    // The bytes are fetched from the store directly, which gives the length and content that both
    // downloads are compared with.
    const std::string bytes = Bytes(fast.store.Open(catalogue.entries[3]));
    ASSERT_FALSE(bytes.empty());
    const auto start = Clock::now();
    const RawReply reply = Get(slow.port, "/media/1004.mp3");
    // The bound below leaves out a twentieth of a second's bytes and then allows a fifth less
    // time. For 16384 bytes at 16384 a second that is 0.8 x (16384 - 819) / 16384, about 0.76 s.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.Header("Content-Length"), std::to_string(bytes.size()));
    EXPECT_EQ(reply.body, bytes);
    // A lower bound only: a busy machine may be slower, never faster.
    EXPECT_GT(seconds, 0.8 * static_cast<double>(bytes.size() - rate / 20) / rate);

    EXPECT_EQ(Get(fast.port, "/media/1004.mp3").body, bytes);
}

TEST_F(ServiceHttp, StoppingEndsDownloadsUnderWay)
{
    // Held by pointer so that the test picks the moment of destruction. At 1024 bytes a second the
    // song of about 16 KB is still being sent when that moment comes.
    auto service = std::make_unique<RunningService>(catalogue, (dir / "cache").string(), 1024);
    ASSERT_GT(service->port, 0);
    service->store.Open(catalogue.entries[3]);  // made before the clock starts
    // Returns once the answer has begun, so the stop below meets a download that is really under
    // way.
    const int download = StartAnswer(service->port, "GET /media/1004.mp3 HTTP/1.0\r\n\r\n");
    ASSERT_GE(download, 0) << "the download never began";
    // The client goes on reading on a thread of its own; otherwise the service might be stuck on a
    // full socket instead of on its rate limit. The thread ends when the service closes the
    // connection.
    std::thread client([download] { DrainAndClose(download); });
    const auto start = Clock::now();
    // Runs the destructor, so the time measured covers both Stop and the return of Run.
    service.reset();  // stops and joins
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    client.join();
    EXPECT_LT(seconds, 3.0);  // the download alone would take 16 s
}

TEST_F(ServiceHttp, StopBeforeRunReturnsAtOnce)
{
    // Put together by hand because RunningService calls Run from its constructor, and here Stop
    // has to come first.
    SongStore store(catalogue, (dir / "cache").string(), 2);
    Router router(catalogue, store, 2);
    HttpService service(router, Quiet(0));
    ASSERT_GT(service.Bind("127.0.0.1", 0), 0);
    // The stop has to be remembered: there is no Run yet that it could interrupt, and nothing
    // calls Stop again later.
    service.Stop();
    service.Run();  // must not hang
}

TEST_F(ServiceHttp, AMusicFolderIsServedAndNothingBesideIt)
{
    // Two files made by the service's own encoder, one tagged; one link
    // leading out of the folder.
    SongStore maker(catalogue, (dir / "cache").string(), 2);
    // A song from the generated catalogue serves as the tagged file, so its title and artist are
    // known and can be compared after the scan.
    const std::string tagged = Bytes(maker.Open(catalogue.entries[1]));
    ASSERT_FALSE(tagged.empty());
    fs::create_directories(dir / "music" / "Album");
    std::ofstream(dir / "music" / "Album" / "01 tagged.mp3", std::ios::binary) << tagged;
    // No tags: a title from the file name.
    const size_t tagSize = 10 + ((size_t(tagged[6]) << 21) | (size_t(tagged[7]) << 14) |
                                 (size_t(tagged[8]) << 7) | size_t(tagged[9]));
    // An ID3v2 tag is a 10-byte header plus a length held in four bytes of 7 bits each. Length
    // bytes 0, 0, 2, 1 give 2 x 128 + 1 = 257, so the tag takes 267 bytes and the audio starts at
    // offset 267.
    std::ofstream(dir / "music" / "Sans tag & co.MP3", std::ios::binary) << tagged.substr(tagSize);
    std::ofstream(dir / "outside.mp3", std::ios::binary) << tagged;
    fs::create_symlink(dir / "outside.mp3", dir / "music" / "link.mp3");
    std::ofstream(dir / "music" / "notes.txt") << "not music";

    Catalogue folder;
    std::string error;
    ASSERT_TRUE(ScanMusicFolder((dir / "music").string(), &folder, &error)) << error;
    // The link and the text file are left out, while the ending .MP3 counts in capitals too.
    ASSERT_EQ(folder.entries.size(), 2u);
    EXPECT_EQ(folder.entries[0].title, catalogue.entries[1].title);
    EXPECT_EQ(folder.entries[0].artist, catalogue.entries[1].artist);
    EXPECT_EQ(folder.entries[1].title, "Sans tag & co");

    RunningService service(folder, (dir / "cache").string(), 0);
    ASSERT_GT(service.port, 0);
    const RawReply page = Get(service.port, "/search/0/sans_tag");
    // The underscore in the search stands for the space in the title, and the "&" from the file
    // name must be escaped in the page.
    EXPECT_NE(page.body.find("<td><a href=\"/open/2\">Sans tag &amp; co</a></td>"), std::string::npos);
    EXPECT_EQ(Get(service.port, "/radio/1/sounds/1.mp3").body, tagged);
    // The folder holds songs 1 and 2; a third would be there only if the link had been taken in.
    EXPECT_EQ(Get(service.port, "/media/3.mp3").status, 404);

    // A file swapped for a link after the scan is refused when asked for.
    fs::remove(dir / "music" / "Album" / "01 tagged.mp3");
    // The link keeps the old name and leads to a file with the very same bytes, so neither the
    // name nor the content gives the swap away. The service has to look at what the path is when
    // the song is asked for.
    fs::create_symlink(dir / "outside.mp3", dir / "music" / "Album" / "01 tagged.mp3");
    EXPECT_EQ(Get(service.port, "/media/1.mp3").status, 404);

    Catalogue empty;
    fs::create_directories(dir / "empty");
    // A folder without music is a failed scan, just like a folder that does not exist, and not an
    // empty catalogue.
    EXPECT_FALSE(ScanMusicFolder((dir / "empty").string(), &empty, &error));
    EXPECT_FALSE(ScanMusicFolder((dir / "missing").string(), &empty, &error));
}

TEST_F(ServiceHttp, AFileOfTheMusicFolderThatChangedIsSentWholeToAResumeOfTheOldOne)
{
    SongStore maker(catalogue, (dir / "cache").string(), 2);
    const std::string song = Bytes(maker.Open(catalogue.entries[1]));
    ASSERT_GT(song.size(), 1000u);
    std::string edited = song;
    // XOR with a value other than zero changes each byte it touches, so the second half differs
    // throughout while the first half and the size stay the same. A resume that joined old and new
    // bytes would give a file of the right length and the wrong content.
    for (size_t i = song.size() / 2; i < song.size(); ++i)
        edited[i] = static_cast<char>(edited[i] ^ 0x55);
    const fs::path path = dir / "music" / "song.mp3";

    // The changes capture by reference and run later, inside the loop, once the folder has been
    // built and the first download is done.
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"rewritten in place, the same size",
         [&] {
             const auto before = fs::last_write_time(path);
             // Opening for both reading and writing does not truncate, so the same file is
             // overwritten and its size stays as it was. Only the content and the time change.
             std::fstream(path, std::ios::binary | std::ios::in | std::ios::out) << edited;
             // A later time, whatever the clock's grain.
             fs::last_write_time(path, before + std::chrono::seconds(2));
         }},
        {"replaced by another file of the same size and time",
         [&] {
             const auto before = fs::last_write_time(path);
             std::ofstream(dir / "music" / "new.tmp", std::ios::binary) << edited;
             // The new file takes over the old time before it is renamed into place. Path, size
             // and modification time then all match, so an ETag built from these alone would not
             // change.
             fs::last_write_time(dir / "music" / "new.tmp", before);
             fs::rename(dir / "music" / "new.tmp", path);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the unedited song and a new service, so the second does not see
        // what the first changed.
        fs::remove_all(dir / "music");
        fs::create_directories(dir / "music");
        std::ofstream(path, std::ios::binary) << song;
        Catalogue folder;
        std::string error;
        ASSERT_TRUE(ScanMusicFolder((dir / "music").string(), &folder, &error)) << error;
        RunningService service(folder, (dir / "cache").string(), 0);
        ASSERT_GT(service.port, 0);

        const RawReply first = Get(service.port, "/media/1.mp3");
        ASSERT_EQ(first.body, song);
        // The tag a client would keep from a download that broke off.
        const std::string held = first.Header("ETag");
        EXPECT_EQ(Get(service.port, "/media/1.mp3", "", "Range: bytes=100-\r\nIf-Range: " + held + "\r\n").status,
                  206);

        // The service goes on running with the catalogue it scanned before the change, so the
        // difference must be noticed when the file is asked for.
        c.change();
        const RawReply resumed =
            Get(service.port, "/media/1.mp3", "", "Range: bytes=100-\r\nIf-Range: " + held + "\r\n");
        // If-Range makes the range conditional: with a tag that no longer fits, the range is
        // dropped and the whole file comes with 200.
        EXPECT_EQ(resumed.status, 200);
        EXPECT_TRUE(resumed.body == edited) << "the new file whole, never its tail after the old one's head";
        const std::string now = resumed.Header("ETag");
        EXPECT_NE(now, held);
        // The new tag has to be usable at once: the same range now gives 206 and the edited file
        // from offset 100.
        const RawReply tail = Get(service.port, "/media/1.mp3", "", "Range: bytes=100-\r\nIf-Range: " + now + "\r\n");
        EXPECT_EQ(tail.status, 206);
        EXPECT_TRUE(tail.body == edited.substr(100));
    }
}

TEST_F(ServiceHttp, HttpsWithACertificate)
{
    const TestCertificates& certificates = GetTestCertificates();
    ASSERT_TRUE(certificates.ok);
    HttpSettings settings = Quiet(0);
    settings.tlsCertificate = certificates.certificate;
    settings.tlsKey = certificates.key;
    // Short, so that the clients below that never finish a handshake are dropped well within the
    // three seconds allowed for it.
    settings.limits.requestTime = std::chrono::milliseconds(500);
    SongStore store(catalogue, (dir / "cache").string(), 2);
    // The scheme is given to the router, which writes it into the links of its pages; the
    // certificate and key go to the service through its settings.
    Router router(catalogue, store, 2, "https");
    HttpService service(router, settings);
    ASSERT_TRUE(service.IsReady());
    const int port = service.Bind("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    std::thread thread([&] { service.Run(); });

    // Pages name https:// addresses; files come in ranges as over HTTP.
    const std::string base = "https://127.0.0.1:" + std::to_string(port);
    const CurlReply page = HttpsGet(base + "/open/1004", certificates.authority);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("openRadio('" + base + "/radio/1004/"), std::string::npos);
    const CurlReply whole = HttpsGet(base + "/media/1004.mp3", certificates.authority);
    const CurlReply part = HttpsGet(base + "/media/1004.mp3", certificates.authority, "1000-");
    // Has to stop the test when it fails: substr(1000) throws on a body shorter than that.
    ASSERT_EQ(whole.status, 200);
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, whole.body.substr(1000));

    // A client that never starts its handshake (or speaks plain HTTP) is
    // closed within the time a request head has.
    for (const std::string said : {"", "GET / HTTP/1.0\r\n\r\n"}) {
        const int fd = ConnectLoopback(port);
        ASSERT_GE(fd, 0);
        // With the empty string nothing is sent, and the client is connected but silent. The other
        // string is plain HTTP where a TLS handshake is due.
        send(fd, said.data(), said.size(), MSG_NOSIGNAL);
        const auto start = Clock::now();
        char buffer[256];
        ssize_t got;
        // Reads until the service closes or resets the connection, and throws away anything sent
        // before that, such as a TLS alert.
        while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0) {
        }
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(3)) << "said: " << said;
        close(fd);
    }
    service.Stop();
    thread.join();

    // Files that are no certificate: the service does not start.
    settings.tlsCertificate = (dir / "missing.pem").string();
    // The failure shows in IsReady straight after construction, before any Bind.
    HttpService broken(router, settings);
    EXPECT_FALSE(broken.IsReady());
}

namespace {

// Returns a connected descriptor that the caller has to close, or -1 when nobody listens at the
// path.
int ConnectUnix(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a short fixed array; snprintf keeps within it and always ends it with a zero,
    // cutting off a path that is too long.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One request on the Unix socket, read until the service closes.
std::string UnixRequest(const std::string& path, const std::string& request)
{
    const int fd = ConnectUnix(path);
    if (fd < 0)
        return "";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[16384];
    ssize_t got;
    // Ends only when the service closes, so the requests passed in carry "Connection: close".
    while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, static_cast<size_t>(got));
    close(fd);
    return answer;
}

}  // namespace

TEST_F(ServiceHttp, TheSocketIsServedInAPrivateFolderOnly)
{
    SongStore store(catalogue, (dir / "cache").string(), 2);
    Router router(catalogue, store, 2);
    const fs::path open = dir / "open";
    fs::create_directories(open);
    // Others may list and enter this folder but not write to it, and that alone must be enough for
    // a refusal.
    fs::permissions(open, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const fs::path own = dir / "own";
    fs::create_directories(own);
    fs::permissions(own, fs::perms::owner_all);
    std::ofstream(own / "file") << "not a socket";
    fs::create_symlink(own, dir / "link");

    std::string error;
    // In order: a folder open to others, a path taken by an ordinary file, a private folder
    // reached through a link, and a folder that does not exist.
    for (const fs::path& refused : {open / "s.sock", own / "file", dir / "link" / "s.sock", own / "missing" / "s.sock"}) {
        HttpService service(router, Quiet(0));
        EXPECT_FALSE(service.BindUnix(refused.string(), &error)) << refused;
    }
    // A socket left by a service that ended is replaced; one where a
    // service answers is not.
    {
        const int stale = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (own / "s.sock").c_str());
        ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Closing a bound Unix socket does not remove its file, so the path stays behind with
        // nobody listening, as after a service that was killed.
        close(stale);
    }
    HttpService first(router, Quiet(0));
    ASSERT_TRUE(first.BindUnix((own / "s.sock").string(), &error)) << error;
    std::thread serving([&] { first.Run(); });
    HttpService second(router, Quiet(0));
    // The first service is bound to the path and must keep it: the second may not take the socket
    // for a stale one and replace it.
    EXPECT_FALSE(second.BindUnix((own / "s.sock").string(), &error));
    const std::string page = UnixRequest((own / "s.sock").string(), "GET /open/1004 HTTP/1.1\r\nHost: localhost:8642\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(page.compare(0, 15, "HTTP/1.1 200 OK"), 0) << page.substr(0, 100);
    // A Unix socket has no port of its own, so the address in the link can only have come from the
    // Host header.
    EXPECT_NE(page.find("openRadio('http://localhost:8642/radio/1004/"), std::string::npos);
    first.Stop();
    serving.join();
    // Once Run has returned, the socket file must be gone from the folder.
    EXPECT_FALSE(fs::exists(own / "s.sock"));
}

TEST_F(ServiceHttp, SlowClientsOnTheSocketLeaveThePagesAlone)
{
    const fs::path own = dir / "own";
    fs::create_directories(own);
    fs::permissions(own, fs::perms::owner_all);
    const std::string path = (own / "s.sock").string();
    SongStore store(catalogue, (dir / "cache").string(), 2);
    Router router(catalogue, store, 2);
    HttpSettings settings = Quiet(0);
    // Long enough for the slow clients to be still connected when the page is asked for, yet short
    // enough to see them all cut off.
    settings.limits.requestTime = std::chrono::milliseconds(1500);
    HttpService service(router, settings);
    std::string error;
    ASSERT_TRUE(service.BindUnix(path, &error)) << error;
    std::thread serving([&] { service.Run(); });

    // Sixty clients that never end their heads: more than one address may
    // hold over TCP, all from the program's own side of the socket.
    std::vector<int> slow;
    for (int i = 0; i < 60; ++i) {
        const int fd = ConnectUnix(path);
        ASSERT_GE(fd, 0);
        // The 24 bytes are the request line with its line end (16) and "X-Slow: " (8). No blank
        // line follows, so the head stays unfinished.
        send(fd, "GET / HTTP/1.1\r\nX-Slow: ", 24, MSG_NOSIGNAL);
        slow.push_back(fd);
    }
    const auto asked = Clock::now();
    // Asked while all sixty connections are open. The time is only printed; the test requires that
    // the page comes with 200.
    const std::string page = UnixRequest(path, "GET /search/0/caf%e9 HTTP/1.1\r\nHost: localhost:8642\r\nConnection: close\r\n\r\n");
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
    EXPECT_EQ(page.compare(0, 15, "HTTP/1.1 200 OK"), 0) << page.substr(0, 100);
    std::printf("[ figures  ] with 60 slow clients on the socket a result page came in %.1f ms\n", ms);
    // Each is cut off once its head has had its time.
    for (int fd : slow) {
        char buffer[256];
        // Returns when the service closes the connection; these clients never hang up first.
        while (recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        close(fd);
    }
    // The clients' time limits run side by side, so the whole wait should be near 1.5 s. One after
    // another they would take 60 x 1.5 = 90 s, far past this bound.
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(10));
    service.Stop();
    serving.join();
}
