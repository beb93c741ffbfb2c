// DNS rebinding: a web page that makes its own name point at this machine
// must not read the catalogue. Only loopback names, the address the service
// listens on and names it was given are answered.
#include "TestDir.h"
#include "WireClient.h"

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

TEST(ServiceHosts, OnlyLoopbackTheBoundAddressAndAllowedNamesAreAnswered)
{
    CatalogueService::Settings settings;
    settings.moreArgs = {"--allow-host", "music.example.org", "--allow-host", "Jukebox"};
    CatalogueService service(settings);
    ASSERT_TRUE(service.IsRunning());
    const std::string port = ":" + std::to_string(service.Port());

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
        for (const std::string& target : {std::string("/open/1004"), std::string("/media/1004.mp3")}) {
            const RawReply reply = Get(service.Port(), target, c.host);
            EXPECT_EQ(reply.status, c.answered ? 200 : 421) << c.host << " " << target;
            if (!c.answered) {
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
        service.Stop();
        const bool warned = ReadText(dir / "log").find("warning") != std::string::npos;
        EXPECT_EQ(warned, bind == "0.0.0.0") << bind << ": " << ReadText(dir / "log");
    }
}
