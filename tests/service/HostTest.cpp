// DNS rebinding: a web page that makes its own name point at this machine
// must not read the catalogue. Only loopback names, the address the service
// listens on and names it was given are answered.
#include "TestDir.h"
#include "WireClient.h"

#include "service/HostPolicy.h"
#include "support/CatalogueService.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

using sonvyr::HostPolicy;
using sonvyr::IsSafeHostHeader;

// Tests the form of the header only, not whether the host may be answered: "music.example.org"
// passes here, though HostPolicy decides whether it is served.
TEST(ServiceHosts, HostHeadersThatCouldInjectMarkupAreRefused)
{
    for (const char* good : {"localhost", "localhost:8642", "127.0.0.1:45001", "music.example.org", "[::1]:8642", "[::1]"})
        EXPECT_TRUE(IsSafeHostHeader(good)) << good;
    // Besides markup and spaces, these cover a missing host, a port that is empty, not a number or
    // six digits long, a second port, and brackets left open or empty.
    for (const char* bad : {"", ":8642", "evil\"><script>", "a b", "host:port", "host:123456", "host:", "[::1",
                            "[]:80", "host/path", "host:80:80", "ho'st"})
        EXPECT_FALSE(IsSafeHostHeader(bad)) << bad;
}

TEST(ServiceHosts, NamesThatMayBeAnswered)
{
    EXPECT_TRUE(sonvyr::IsLoopbackAddress("127.0.0.1"));
    EXPECT_TRUE(sonvyr::IsLoopbackAddress("127.255.0.9"));
    EXPECT_TRUE(sonvyr::IsLoopbackAddress("localhost"));
    EXPECT_TRUE(sonvyr::IsLoopbackAddress("::1"));
    EXPECT_TRUE(sonvyr::IsLoopbackAddress("[::1]"));
    EXPECT_TRUE(sonvyr::IsLoopbackAddress("0:0:0:0:0:0:0:1"));
    for (const char* other : {"0.0.0.0", "::", "192.168.1.5", "128.0.0.1", "localhost.example", "example"})
        EXPECT_FALSE(sonvyr::IsLoopbackAddress(other)) << other;

    // `lan` is bound to one address and given two extra names. `any` is bound to the wildcard and
    // given none, so apart from loopback it depends on the local address a connection came in on.
    const HostPolicy lan("192.168.1.5", {"jukebox.home", "10.0.0.7"});
    const HostPolicy any("0.0.0.0", {});
    struct Case
    {
        // A reference, so both policies must outlive the table.
        const HostPolicy& policy;
        std::string host;
        std::string local;
        bool allowed;
    } cases[] = {
        {lan, "192.168.1.5:8642", "192.168.1.5", true},
        {lan, "jukebox.home:8642", "192.168.1.5", true},
        {lan, "JUKEBOX.home.", "192.168.1.5", true},
        {lan, "10.0.0.7", "192.168.1.5", true},
        {lan, "localhost:8642", "127.0.0.1", true},
        {lan, "[::1]:8642", "::1", true},
        {lan, "jukebox.home.attacker.example", "192.168.1.5", false},
        {lan, "attacker.example:8642", "192.168.1.5", false},
        {lan, "192.168.1.6:8642", "192.168.1.5", false},
        {any, "192.168.1.9:8642", "192.168.1.9", true},  // the address it was reached on
        {any, "[fe80::1]:8642", "fe80::1", true},
        {any, "0.0.0.0:8642", "192.168.1.9", true},
        {any, "router.home:8642", "192.168.1.9", false},
        {any, "", "127.0.0.1", false},
        {any, "localhost:8642\"><b>", "127.0.0.1", false},
    };
    // For `lan`, "JUKEBOX.home." is allowed because case and one final dot are ignored, while
    // "jukebox.home.attacker.example" is refused although it begins with an allowed name.
    for (const Case& c : cases)
        EXPECT_EQ(c.policy.Allows(c.host, c.local), c.allowed) << c.host << " on " << c.local;
    for (const char* name : {"music.example.org", "Jukebox", "10.0.0.7"})
        EXPECT_TRUE(sonvyr::IsHostName(name)) << name;
    // Takes a bare name: "host:80" and "[::1]" are refused here, although both forms are accepted
    // in a Host header.
    for (const char* name : {"", "host:80", "[::1]", "two words", ".example", "a/b"})
        EXPECT_FALSE(sonvyr::IsHostName(name)) << name;
}


TEST(ServiceHosts, OnlyLoopbackTheBoundAddressAndAllowedNamesAreAnswered)
{
    CatalogueService::Settings settings;
    settings.moreArgs = {"--allow-host", "music.example.org", "--allow-host", "Jukebox"};
    CatalogueService service(settings);
    ASSERT_TRUE(service.IsRunning());
    // Holds the colon too, so it can be appended directly to a host in the table.
    const std::string port = ":" + std::to_string(service.Port());

    // Run against a live service with the default bind settings. The refused names include allowed
    // ones used as a prefix, which a comparison of beginnings alone would let through.
    struct Case
    {
        std::string host;
        bool answered;
    } cases[] = {
        {"127.0.0.1" + port, true},
        {"127.0.0.1", true},
        {"127.1.2.3" + port, true},
        {"localhost" + port, true},
        {"LocalHost" + port, true},
        {"localhost." + port, true},
        {"[::1]" + port, true},
        {"music.example.org" + port, true},
        {"MUSIC.example.org", true},
        {"jukebox" + port, true},
        {"", true},  // an HTTP/1.0 client without Host
        {"attacker.example" + port, false},
        {"localhost.attacker.example" + port, false},
        {"music.example.org.attacker.example" + port, false},
        {"127.0.0.1.attacker.example" + port, false},
        {"192.168.1.20" + port, false},
        {"evil')\"><script>x</script>", false},
    };
    for (const Case& c : cases) {
        // Both a page and a song file are requested, so the host check has to cover each kind of
        // reply.
        for (const std::string& target : {std::string("/open/1004"), std::string("/media/1004.mp3")}) {
            const RawReply reply = Get(service.Port(), target, c.host);
            // 421 is HTTP's Misdirected Request: the server does not answer for that host.
            EXPECT_EQ(reply.status, c.answered ? 200 : 421) << c.host << " " << target;
            if (!c.answered) {
                // "ID3" begins the tag at the start of an MP3 file and 1004 is the song's id;
                // neither may show up in a refusal.
                EXPECT_EQ(reply.body.find("ID3"), std::string::npos);
                EXPECT_EQ(reply.body.find("1004"), std::string::npos);
            }
        }
    }
    // An allowed name is the one written into the pages.
    EXPECT_NE(Get(service.Port(), "/open/1004", "music.example.org" + port)
                  .body.find("openRadio('http://music.example.org" + port + "/radio/1004/"),
              std::string::npos);
}

TEST(ServiceHosts, ListeningBeyondLoopbackIsWarnedAbout)
{
    TestDir dir;
    for (const std::string& bind : {std::string("127.0.0.2"), std::string("0.0.0.0")}) {
        CatalogueService::Settings settings;
        settings.logFile = (dir / "log").string();
        settings.moreArgs = {"--bind", bind};
        CatalogueService service(settings);
        ASSERT_TRUE(service.IsRunning()) << bind;
        // Stopped first, so that the log is read after the service has finished with it.
        service.Stop();
        const bool warned = ReadText(dir / "log").find("warning") != std::string::npos;
        EXPECT_EQ(warned, bind == "0.0.0.0") << bind << ": " << ReadText(dir / "log");
    }
}
