// HTTP sessions against real servers on loopback: redirects, interim
// answers, downloads resumed after a break (only with bytes of the version
// held, whatever the server does when the file changed meanwhile, and from
// bytes kept from an earlier run), size limits, one connection for many
// requests, IPv6, HTTPS, proxies, and an abort from another thread.
// Every failure is checked with the words the user is told.
#include "net/HttpLibrary.h"
#include "net/HttpSession.h"
#include "net/ModuleHttpLibrary.h"
#include "support/TestCertificates.h"
#include "support/TestHttpServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Keeps a body as a loader does: a whole body replaces what came before, a
// resumed one goes on from its offset.
struct Collected : BodySink
{
    std::string bytes;
    // One entry for each Begin, in order, so a test sees how often a body was started and from
    // where, which the final bytes alone would not show.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> begins;  // (offset, total)

    void Begin(std::uint64_t offset, std::uint64_t total) override
    {
        begins.emplace_back(offset, total);
        // An offset past the bytes held would make the resize below fill the difference with
        // zeros, a hole in the file that no later write closes.
        EXPECT_LE(offset, bytes.size());
        // Offset 0 drops what was held, so a whole body starts clean. An offset equal to the size
        // keeps everything, and the writes that follow go on from there.
        bytes.resize(static_cast<size_t>(offset));
    }
    bool Write(const char* data, std::size_t count) override
    {
        bytes.append(data, count);
        return true;
    }
};

// What one Get left behind, copied out of the sink and the result so that a test can check it
// after the session is gone.
struct Fetched
{
    TransferResult result;
    std::string body;
    std::string told;  // what the user reads
    std::vector<std::pair<std::uint64_t, std::uint64_t>> begins;
};

// `held`: bytes the sink holds before the Get (from an earlier run), of the
// version `from` names.
Fetched Fetch(const std::string& url, std::uint64_t maxBytes = 1 << 20, int resumes = 0,
              HttpSession* session = nullptr, const ResumeFrom* from = nullptr, const std::string& held = "")
{
    // Built for each call, though not used when the caller passes a session. A Fetch without one
    // therefore shares no connection with the Fetch before it.
    HttpSession own(ModuleHttpLibrary());
    Collected sink;
    // The bytes have to be in the sink before Get: a resumed answer begins at an offset into them.
    sink.bytes = held;
    Fetched fetched;
    fetched.result = (session ? *session : own).Get(wxString::FromUTF8(url), sink, maxBytes, resumes, from);
    fetched.body = sink.bytes;
    fetched.begins = sink.begins;
    // Tests compare this text rather than the error code in most cases. It is empty for a success
    // and also for an abort, so result.Ok() or result.error is needed to tell those two apart.
    fetched.told = DescribeTransferError(fetched.result.error, fetched.result.status).utf8_string();
    return fetched;
}

std::string Bytes(size_t count)
{
    std::string bytes(count, '\0');
    // i * 13 alone repeats every 256 bytes; the slower i / 997 breaks that up. Byte 0 is 0 and
    // byte 1024 is 1, so a body continued from the wrong offset does not pass for the right one.
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>((i * 13 + i / 997) & 0xFF);
    return bytes;
}

TestResponse Redirect(int status, const std::string& location)
{
    TestResponse r;
    r.status = status;
    // An empty location leaves the header out altogether, which makes a redirect that leads
    // nowhere.
    if (!location.empty())
        r.extraHeaders = "Location: " + location + "\r\n";
    return r.Body("<a href=\"" + location + "\">moved</a>");
}

TestResponse Status(int status)
{
    TestResponse r;
    r.status = status;
    // The answer carries a body on purpose: a test can then see that the page sent with an error
    // status does not reach the sink.
    return r.Body("<html>status</html>");
}

// An HTTPS server of cpp-httplib (as the bundled service uses) on a free
// loopback port, serving from its own thread.
class TlsServer
{
public:
    TlsServer(const std::string& certificate, const std::string& key)
        : m_server(certificate.c_str(), key.c_str())
    {
        // Binding happens here and not in the thread, so the port is known when the constructor
        // returns. If the certificate or the key could not be loaded the port stays at -1, no
        // thread starts and Running() is false.
        m_port = m_server.is_valid() ? m_server.bind_to_any_port("127.0.0.1") : -1;
        if (m_port > 0)
            m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~TlsServer()
    {
        // Stop comes first because the thread sits in listen_after_bind until then and the join
        // would not end. The thread is not joinable when the server never ran.
        m_server.stop();
        if (m_thread.joinable())
            m_thread.join();
    }
    // Lets a test register its handlers, which it does before it sends the first request.
    httplib::Server& Routes() { return m_server; }
    std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(m_port) + path; }
    bool Running() const { return m_port > 0; }

private:
    httplib::SSLServer m_server;
    int m_port = -1;
    std::thread m_thread;
};

// Trusts the test authority while it lives.
struct TrustTestAuthority
{
    TrustTestAuthority() { ModuleHttpLibrary().TrustForTesting(GetTestCertificates().authority); }
    // The trust lies in the library that later sessions use too, not in one session. Left in
    // place, it would change the outcome of the tests that run afterwards.
    ~TrustTestAuthority() { ModuleHttpLibrary().TrustForTesting(""); }
};

}  // namespace

TEST(HttpSessionTest, RedirectsAndAnswersThatAreNoDocument)
{
    TestHttpServer server;
    server.Serve("/file", std::string("the file"));
    // 301, 302, 303, 307 and 308 in a chain, relative and absolute.
    server.Serve("/a", Redirect(301, "/b"));
    server.Serve("/b", Redirect(302, server.Url("/c")));
    // A bare name is resolved against the address that gave the answer: d seen from /c is /d.
    server.Serve("/c", Redirect(303, "d"));
    server.Serve("/d", Redirect(307, "/e?x=1"));
    server.Serve("/e?x=1", Redirect(308, "/file"));
    // Two addresses that point at each other come back to the first after two hops, so the loop
    // must be recognised as such well before the count of redirects runs out.
    server.Serve("/loop1", Redirect(302, "/loop2"));
    server.Serve("/loop2", Redirect(302, "/loop1"));
    // Started at /hop1 the chain has ten redirects and must succeed; started at /hop0 it has
    // eleven and must fail. The two cases together fix the limit at ten.
    for (int i = 0; i < 11; ++i)  // /hop0 to /hop10, then the file
        server.Serve("/hop" + std::to_string(i), Redirect(302, i < 10 ? "/hop" + std::to_string(i + 1) : "/file"));
    server.Serve("/nowhere", Redirect(302, ""));
    server.Serve("/ftp", Redirect(301, "ftp://127.0.0.1/file"));
    server.Serve("/choices", Redirect(300, "/file"));
    server.Serve("/gone", Status(404));
    server.Serve("/broken", Status(500));
    TestResponse interim;
    interim.continueFirst = true;
    server.Serve("/continue", interim.Body("after continue"));

    const struct {
        const char* what;
        std::string url;
        std::string told;  // empty: a success
        std::string body;
        std::string from;  // where the body came from
    } cases[] = {
        {"a chain of every redirect", server.Url("/a"), "", "the file", server.Url("/file")},
        {"ten hops", server.Url("/hop1"), "", "the file", server.Url("/file")},
        {"eleven hops", server.Url("/hop0"), "trop de redirections", "", ""},
        {"a loop", server.Url("/loop1"), "boucle de redirections", "", ""},
        {"a redirect without Location", server.Url("/nowhere"), "redirection refusée", "", ""},
        {"a redirect to another scheme", server.Url("/ftp"), "redirection refusée", "", ""},
        {"a 3xx that is no redirect", server.Url("/choices"), u8"réponse 300", "", ""},
        {"a missing page", server.Url("/gone"), u8"réponse 404", "", ""},
        {"a server error", server.Url("/broken"), u8"réponse 500", "", ""},
        {"100 Continue first", server.Url("/continue"), "", "after continue", server.Url("/continue")},
        {"a refused connection", TestHttpServer::ClosedUrl("/file"), "serveur injoignable", "", ""},
        {"no scheme", server.HostPort() + "/file", "adresse invalide", "", ""},
        {"another scheme", "ftp://127.0.0.1/file", "adresse invalide", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Counted before the request, since the server is shared by all rows. An invalid address
        // must leave the count as it was.
        const size_t requests = server.RequestCount();
        const Fetched fetched = Fetch(c.url);
        EXPECT_EQ(fetched.told, c.told);
        EXPECT_EQ(fetched.result.Ok(), c.told.empty());
        if (c.told.empty()) {
            EXPECT_EQ(fetched.body, c.body);
            EXPECT_EQ(fetched.result.url.utf8_string(), c.from);
        } else {
            // Answers that end in failure must not call Begin, because a Begin at offset 0 would
            // wipe the bytes a sink already holds.
            EXPECT_TRUE(fetched.begins.empty()) << "a failure began a body";
        }
        if (c.told == "adresse invalide") {
            EXPECT_EQ(server.RequestCount(), requests) << "a request went out";
        }
    }
}

TEST(HttpSessionTest, ABrokenDownloadGoesOnFromItsFirstMissingByte)
{
    const std::string file = Bytes(300000);
    const struct {
        const char* what;
        bool reset;
        bool honourRanges;
    } cases[] = {
        {"closed early, range honoured", false, true},
        {"reset, range honoured", true, true},
        {"closed early, range ignored", false, false},
        {"reset, range ignored", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestHttpServer server;
        TestResponse response;
        response.Body(file);
        response.closeAfterBytes = 100000;
        response.resetInsteadOfClose = c.reset;
        // The first answer breaks off and the next is sent whole, so one resume is enough to mend
        // the download.
        response.faultyAnswers = 1;
        response.honourRanges = c.honourRanges;
        server.Serve("/song.mp3", response);

        // Three resumes are allowed and one is needed; the exact count of two requests below shows
        // that no extra ones are made.
        const Fetched fetched = Fetch(server.Url("/song.mp3"), 1 << 30, 3);
        EXPECT_TRUE(fetched.result.Ok()) << fetched.told;
        EXPECT_TRUE(fetched.body == file) << "the whole file, never doubled or with a hole";
        const std::vector<std::string> ranges = server.Ranges();
        ASSERT_EQ(ranges.size(), 2u);
        EXPECT_EQ(ranges[0], "");
        ASSERT_EQ(fetched.begins.size(), 2u);
        // Skips the six characters of bytes= and reads the number after them: bytes=100000- gives
        // 100000.
        const std::uint64_t resumedFrom = std::strtoull(ranges[1].c_str() + 6, nullptr, 10);
        EXPECT_EQ(ranges[1], "bytes=" + std::to_string(resumedFrom) + "-");
        // After an orderly close all 100000 bytes sent have arrived. A reset may discard bytes
        // that were on their way or not yet read, so in that case the offset has only an upper
        // bound.
        if (!c.reset) {
            EXPECT_EQ(resumedFrom, 100000u);
        }
        EXPECT_LE(resumedFrom, 100000u);
        // A server that ignores the range sends the file from its first byte, and the sink must be
        // told 0 so that it drops the part it has. Otherwise the first stretch would be there
        // twice.
        EXPECT_EQ(fetched.begins[1].first, c.honourRanges ? resumedFrom : 0u);
        EXPECT_EQ(fetched.begins[1].second, file.size());
    }
}

TEST(HttpSessionTest, ABrokenDownloadFailsWhenResumingCannotMendIt)
{
    const std::string file = Bytes(50000);
    TestHttpServer server;
    TestResponse always = TestResponse().Body(file);
    // No number of faulty answers is set here, unlike below: each answer to this address breaks
    // off after 20000 bytes.
    always.closeAfterBytes = 20000;
    server.Serve("/always", always);
    TestResponse noRange = TestResponse().Body(file);
    noRange.closeAfterBytes = 20000;
    noRange.faultyAnswers = 1;
    server.Serve("/no-resume", noRange);
    TestResponse wrongPart = TestResponse().Body(file);
    wrongPart.closeAfterBytes = 20000;
    wrongPart.faultyAnswers = 1;
    wrongPart.extraHeaders = "Content-Range: bytes 10-49999/50000\r\n";  // a part passed off as the whole
    server.Serve("/wrong-part", wrongPart);

    // Three resumes, each answered with the whole file broken at the same
    // place: four requests, then a failure.
    Fetched fetched = Fetch(server.Url("/always"), 1 << 30, 3);
    EXPECT_EQ(fetched.told, "transfert interrompu");
    EXPECT_EQ(server.RequestCount(), 4u);
    // Pages are not resumed.
    fetched = Fetch(server.Url("/no-resume"), 1 << 30, 0);
    EXPECT_EQ(fetched.told, "transfert interrompu");
    EXPECT_EQ(server.RequestCount(), 5u);
    // A 200 answer naming a part that is not the start is not taken as the file.
    fetched = Fetch(server.Url("/wrong-part"), 1 << 30, 3);
    EXPECT_FALSE(fetched.result.Ok());
}

namespace {

// Another file's bytes: different from Bytes() at every position.
std::string OtherBytes(size_t count)
{
    std::string bytes = Bytes(count);
    // Exclusive or with a value other than zero changes each byte, so even one byte of the wrong
    // version in a body fails the comparison.
    for (char& byte : bytes)
        byte = static_cast<char>(byte ^ 0x5A);
    return bytes;
}

// Both lie far before the moment the test server answers, so unlike the date of the last minute
// they may vouch for a version.
const char* const kOldDate1 = "Tue, 01 Jun 2021 10:00:00 GMT";
const char* const kOldDate2 = "Wed, 02 Jun 2021 10:00:00 GMT";

// How a server names the versions of a file: what the first version's and
// the second's answers carry, and what a resume may name in If-Range.
struct ServedValidators
{
    const char* what;
    std::string etag1, etag2;  // as sent; "" none
    std::string lastModified1, lastModified2;
    // The expected choice for a resume: a strong ETag goes before a date, and a weak ETag is
    // passed over in favour of the date when there is one, as If-Range needs a strong validator.
    std::string ifRange;  // what vouches for the first version; "" when nothing can
};

std::vector<ServedValidators> ValidatorKinds()
{
    // Modified within the minute before the answer: the file may have
    // changed twice within that second, so the date vouches for nothing.
    const std::string recent = TestHttpServer::HttpDate(std::time(nullptr));
    // In the last three kinds nothing vouches for the bytes held, so a resume has to ask for the
    // whole file again. Two of them even send the same validator for both versions, which makes
    // the change invisible in the headers.
    return {
        {"a strong ETag and a Last-Modified", "\"a1\"", "\"a2\"", kOldDate1, kOldDate2, "\"a1\""},
        {"a strong ETag only", "\"b1\"", "\"b2\"", "", "", "\"b1\""},
        {"a Last-Modified only", "", "", kOldDate1, kOldDate2, kOldDate1},
        {"a weak ETag and a Last-Modified", "W/\"c1\"", "W/\"c2\"", kOldDate1, kOldDate2, kOldDate1},
        {"a Last-Modified of the last minute only", "", "", recent, recent, ""},
        {"a weak ETag only, the same for both", "W/\"d\"", "W/\"d\"", "", "", ""},
        {"no validator", "", "", "", "", ""},
    };
}

TestResponse Version(const std::string& body, const std::string& etag, const std::string& lastModified)
{
    TestResponse r;
    r.etag = etag;
    r.lastModified = lastModified;
    return r.Body(body);
}

// The validators a session reports for an answer carrying these.
Validators Reported(const std::string& etag, const std::string& lastModified)
{
    Validators v;
    // Mirrors the rule expected of the session: a weak ETag is not reported. An empty one passes
    // this test and stays empty.
    if (etag.compare(0, 2, "W/") != 0)
        v.etag = etag;
    // Of the dates used here the two old ones are reported and the one of the last minute is left
    // out, since it does not identify a version.
    if (lastModified == kOldDate1 || lastModified == kOldDate2)
        v.lastModified = lastModified;
    return v;
}

void ExpectValidators(const Validators& got, const Validators& expected)
{
    EXPECT_EQ(got.etag, expected.etag);
    EXPECT_EQ(got.lastModified, expected.lastModified);
}

}  // namespace

// Runs each kind of validator against three sorts of server and four fates of the file, 7 * 3 * 4
// = 84 downloads. Each breaks off once after 100000 bytes, and the expected requests are worked
// out from the combination rather than listed.
TEST(HttpSessionTest, AFileChangedBeforeAResumeIsNeverSpliced)
{
    const std::string v1 = Bytes(300000);
    const size_t breakAt = 100000;
    const struct {
        const char* what;
        std::string body;  // the second version; v1 itself: unchanged
    } changes[] = {
        {"unchanged", v1},
        {"changed, same size", OtherBytes(300000)},
        {"changed, longer", OtherBytes(350000)},
        {"changed, shorter than the bytes held", OtherBytes(60000)},
    };
    const struct {
        const char* what;
        bool honourRanges;
        bool honourIfRange;
    } servers[] = {
        {"If-Range honoured", true, true},
        {"If-Range ignored: a part of the file it holds now", true, false},
        {"ranges ignored", false, false},
    };
    for (size_t k = 0; k < ValidatorKinds().size(); ++k) {
        // Made again for each kind: a date "of the last minute" stays so.
        const ServedValidators kind = ValidatorKinds()[k];
        for (const auto& server : servers) {
            for (const auto& change : changes) {
                SCOPED_TRACE(std::string(kind.what) + ", " + server.what + ", " + change.what);
                const bool changed = change.body != v1;
                TestResponse first = Version(v1, kind.etag1, kind.lastModified1);
                // Ends the first answer after 100000 of 300000 bytes. The shortest second version
                // has 60000, so the bytes held can reach past the end of the new file.
                first.closeAfterBytes = static_cast<long long>(breakAt);
                TestResponse then = changed ? Version(change.body, kind.etag2, kind.lastModified2)
                                            : Version(v1, kind.etag1, kind.lastModified1);
                for (TestResponse* r : {&first, &then}) {
                    r->honourRanges = server.honourRanges;
                    r->honourIfRange = server.honourIfRange;
                }
                TestHttpServer http;
                // The first request gets the broken answer and later ones the second version.
                // Where three requests are expected, the last two are both answered from it.
                http.ServeInTurn("/song.mp3", {first, then});

                const Fetched fetched = Fetch(http.Url("/song.mp3"), 1 << 30, 3);
                ASSERT_TRUE(fetched.result.Ok()) << fetched.told;
                EXPECT_TRUE(fetched.body == change.body) << "exactly one version of the file, never a splice";
                EXPECT_EQ(fetched.result.total, change.body.size());
                // held must count the version that was finally kept. A session that added the
                // 100000 discarded bytes would report too much here.
                EXPECT_EQ(fetched.result.held, change.body.size());
                ExpectValidators(fetched.result.validators, changed ? Reported(kind.etag2, kind.lastModified2)
                                                                    : Reported(kind.etag1, kind.lastModified1));

                // The resume asks for the rest only when a validator vouches
                // for it, and names that validator.
                const bool validated = !kind.ifRange.empty();
                const std::vector<std::string> ranges = http.Ranges(), ifRanges = http.IfRanges();
                // A part of another version is asked for again, whole.
                const bool partRefused = validated && changed && server.honourRanges && !server.honourIfRange;
                ASSERT_EQ(ranges.size(), partRefused ? 3u : 2u);
                EXPECT_EQ(ranges[0], "");
                EXPECT_EQ(ifRanges[0], "");
                EXPECT_EQ(ranges[1], validated ? "bytes=" + std::to_string(breakAt) + "-" : "");
                EXPECT_EQ(ifRanges[1], kind.ifRange);
                if (partRefused) {
                    EXPECT_EQ(ranges[2], "");
                    EXPECT_EQ(ifRanges[2], "");
                }
                // The sole combination in which the bytes held are kept. In the others the second
                // Begin is at 0 and the sink starts over.
                const bool tailOnly = validated && !changed && server.honourRanges;
                // Two begins are expected even when three requests were made: the refused part
                // must be recognised from its headers, before the sink hears of it.
                ASSERT_EQ(fetched.begins.size(), 2u) << "a part of another version began a body";
                EXPECT_EQ(fetched.begins[1].first, tailOnly ? breakAt : 0u);
                EXPECT_EQ(fetched.begins[1].second, change.body.size());
            }
        }
    }
}

TEST(HttpSessionTest, APartOfAnotherSizeIsNeverAppendedEvenUnderTheSameValidator)
{
    // A server that keeps its ETag or its date for a file that changed
    // (its If-Range then "matches"): the part's total tells.
    const std::string v1 = Bytes(300000);
    const struct {
        const char* what;
        std::string etag, lastModified;
        std::string body;
        std::string contentRange;  // of the resume's answer
    } cases[] = {
        {"ETag kept, longer", "\"same\"", "", OtherBytes(350000), "bytes 100000-349999/350000"},
        {"date kept, longer", "", kOldDate1, OtherBytes(350000), "bytes 100000-349999/350000"},
        {"ETag kept, shorter than the bytes held", "\"same\"", "", OtherBytes(60000), "bytes */60000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestResponse first = Version(v1, c.etag, c.lastModified);
        // The session learns the total of 300000 from this answer before it breaks off; the later
        // part is measured against that number.
        first.closeAfterBytes = 100000;
        TestResponse then = Version(c.body, c.etag, c.lastModified);
        first.honourRanges = then.honourRanges = true;
        TestHttpServer http;
        http.ServeInTurn("/song.mp3", {first, then});

        const Fetched fetched = Fetch(http.Url("/song.mp3"), 1 << 30, 3);
        ASSERT_TRUE(fetched.result.Ok()) << fetched.told;
        EXPECT_TRUE(fetched.body == c.body);
        // The second request asks for the rest, its answer speaks of 350000 or 60000 bytes instead
        // of 300000, and the third asks for the whole file without a range.
        EXPECT_EQ(http.Ranges(), (std::vector<std::string>{"", "bytes=100000-", ""}));
        ASSERT_EQ(fetched.begins.size(), 2u);
        EXPECT_EQ(fetched.begins[1], std::make_pair(std::uint64_t(0), std::uint64_t(c.body.size())));
    }
}

TEST(HttpSessionTest, AGetGoesOnFromBytesKeptFromAnEarlierRun)
{
    const std::string v1 = Bytes(300000), v2 = OtherBytes(320000);
    const std::string kept = v1.substr(0, 120000);
    // The two ways a kept file can be vouched for, in the form a session would have reported them
    // in the earlier run.
    const Validators strong = Reported("\"v1\"", ""), dated = Reported("", kOldDate1);
    const struct {
        const char* what;
        // Holds the bytes kept, their validators and the total size, in that order. A total of 0
        // means that the size was not known, and the session must then do without the comparison
        // of sizes.
        ResumeFrom from;
        std::string served, etag, lastModified;  // the file the server holds now
        bool honourIfRange;
        std::vector<std::string> ranges;  // of every request
        std::string ifRange;              // of the first
        // One entry in each row: a refused part does not begin a body, so a row with two requests
        // still has a single Begin.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> begins;
    } cases[] = {
        {"same file, strong ETag: only the tail", {120000, strong, 300000}, v1, "\"v1\"", "", true,
         {"bytes=120000-"}, "\"v1\"", {{120000, 300000}}},
        {"same file, a date: only the tail", {120000, dated, 300000}, v1, "", kOldDate1, true,
         {"bytes=120000-"}, kOldDate1, {{120000, 300000}}},
        {"same file, its size not known: only the tail", {120000, strong, 0}, v1, "\"v1\"", "", true,
         {"bytes=120000-"}, "\"v1\"", {{120000, 300000}}},
        {"changed: started over", {120000, strong, 300000}, v2, "\"v2\"", "", true,
         {"bytes=120000-"}, "\"v1\"", {{0, 320000}}},
        {"changed, If-Range ignored: started over", {120000, strong, 300000}, v2, "\"v2\"", "", false,
         {"bytes=120000-", ""}, "\"v1\"", {{0, 320000}}},
        {"changed under the same date, If-Range ignored: its size tells", {120000, dated, 300000}, v2, "",
         kOldDate1, false, {"bytes=120000-", ""}, kOldDate1, {{0, 320000}}},
        {"no validator: whole", {120000, Validators(), 300000}, v1, "\"v1\"", "", true, {""}, "",
         {{0, 300000}}},
        {"nothing missing: whole", {300000, strong, 300000}, v1, "\"v1\"", "", true, {""}, "", {{0, 300000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestResponse file = Version(c.served, c.etag, c.lastModified);
        file.honourRanges = true;
        file.honourIfRange = c.honourIfRange;
        TestHttpServer http;
        http.Serve("/song.mp3", file);

        // No resumes are allowed, yet the rows with two requests succeed. Going on from kept
        // bytes, and starting over when their version is gone, are not counted as resumes after a
        // break.
        const Fetched fetched = Fetch(http.Url("/song.mp3"), 1 << 30, 0, nullptr, &c.from, kept);
        ASSERT_TRUE(fetched.result.Ok()) << fetched.told;
        EXPECT_TRUE(fetched.body == c.served) << "exactly one version of the file, never a splice";
        EXPECT_EQ(http.Ranges(), c.ranges);
        // Stops the row before the first element is read when no request went out at all.
        ASSERT_FALSE(http.IfRanges().empty());
        EXPECT_EQ(http.IfRanges()[0], c.ifRange);
        EXPECT_EQ(fetched.begins, c.begins);
        EXPECT_EQ(fetched.result.total, c.served.size());
        EXPECT_EQ(fetched.result.held, c.served.size());
        ExpectValidators(fetched.result.validators, Reported(c.etag, c.lastModified));
    }
}

TEST(HttpSessionTest, ABrokenResumeFromAnEarlierRunTellsWhereToGoOnFrom)
{
    // Kept: 100000 bytes. The rest breaks off 50000 bytes further on; what
    // the session reports is enough to go on from there, later.
    const std::string file = Bytes(300000);
    TestResponse broken = Version(file, "\"v1\"", "");
    broken.honourRanges = true;
    // Counts the bytes of this answer, not a position in the file: the part starts at 100000 and
    // breaks 50000 bytes later, at 150000.
    broken.closeAfterBytes = 50000;
    TestResponse whole = Version(file, "\"v1\"", "");
    whole.honourRanges = true;
    TestHttpServer http;
    http.ServeInTurn("/song.mp3", {broken, whole});

    const ResumeFrom kept{100000, Reported("\"v1\"", ""), 300000};
    const Fetched first = Fetch(http.Url("/song.mp3"), 1 << 30, 0, nullptr, &kept, file.substr(0, 100000));
    EXPECT_EQ(first.told, "transfert interrompu");
    // Covers the kept bytes and the new ones, 100000 + 50000. It has to equal the size of the
    // body, or the next run would go on from the wrong place.
    EXPECT_EQ(first.result.held, 150000u);
    EXPECT_EQ(first.result.total, 300000u);
    ExpectValidators(first.result.validators, kept.validators);
    ASSERT_EQ(first.body.size(), 150000u);

    // Built from the failed result alone, the way a caller would store it between runs. The total
    // must be that of the whole file, 300000, and not the 200000 of the part that was asked for.
    const ResumeFrom later{first.result.held, first.result.validators, first.result.total};
    const Fetched second = Fetch(http.Url("/song.mp3"), 1 << 30, 0, nullptr, &later, first.body);
    ASSERT_TRUE(second.result.Ok()) << second.told;
    EXPECT_TRUE(second.body == file);
    EXPECT_EQ(http.Ranges(), (std::vector<std::string>{"bytes=100000-", "bytes=150000-"}));
}

TEST(HttpSessionTest, DocumentsPastTheLimitFail)
{
    TestHttpServer server;
    server.Serve("/announced", Bytes(5000));
    TestResponse unannounced;
    // Without an announced length the excess shows only as bytes arrive, so the session has to
    // count them. The body may then hold up to 4096 bytes when it fails.
    unannounced.sendLength = false;
    server.Serve("/unannounced", unannounced.Body(Bytes(5000)));
    TestResponse lying;
    // Announces 2^40 bytes and sends 100. The announcement alone must end the transfer, as the
    // bytes received stay far below the limit.
    lying.announcedLength = 1LL << 40;
    server.Serve("/lying", lying.Body(Bytes(100)));

    for (const char* path : {"/announced", "/unannounced", "/lying"}) {
        SCOPED_TRACE(path);
        const Fetched fetched = Fetch(server.Url(path), 4096);
        EXPECT_EQ(fetched.told, "fichier trop volumineux");
        EXPECT_LE(fetched.body.size(), 4096u);
    }
    EXPECT_EQ(Fetch(server.Url("/announced"), 5000).body, Bytes(5000));  // the limit itself is allowed
}

// Hears each Write: its size, and, at the hold, opens the gate the rest of
// the body waits behind.
struct WatchedWrites : Collected
{
    std::vector<std::size_t> writes;
    std::size_t holdAt = 0;
    std::shared_ptr<TestGate> gate;

    bool Write(const char* data, std::size_t count) override
    {
        writes.push_back(count);
        // Stored before the size is compared, so the gate opens only when the sink really holds
        // the first part.
        Collected::Write(data, count);
        if (gate && bytes.size() == holdAt)
            gate->OpenForGood();
        return true;
    }
};

TEST(HttpSessionTest, TheBodyReachesTheSinkInWholeReadsAndWithoutWaitingForMore)
{
    // libcurl hands a body over in pieces of 16 KiB: one read of more
    // reaches the sink in one write.
    TestHttpServer server;
    server.Serve("/song.mp3", Bytes(4 << 20));
    HttpSession session(ModuleHttpLibrary());
    WatchedWrites sink;
    EXPECT_TRUE(session.Get(wxString::FromUTF8(server.Url("/song.mp3")), sink, 8 << 20).Ok());
    EXPECT_EQ(sink.bytes, Bytes(4 << 20));
    // At least one write must be larger than a single 16 KiB piece, which shows that pieces are
    // gathered before they are handed on.
    EXPECT_GT(*std::max_element(sink.writes.begin(), sink.writes.end()), std::size_t(16) << 10);

    // The bytes read reach the sink before the transfer waits for more:
    // the server sends the rest only once the sink holds the first part
    // (less than one read's worth).
    const std::size_t hold = 100000;
    TestResponse held;
    held.gate = std::make_shared<TestGate>();
    // The server stops after 100000 bytes until the gate opens, and the gate is opened by the sink
    // on receiving them. A session that waited for a full buffer first would wait for the server
    // while the server waits for it.
    held.holdBefore = {hold};
    server.Serve("/held.mp3", held.Body(Bytes(300000)));
    WatchedWrites waiting;
    waiting.holdAt = hold;
    // Shared with the server's answer: the sink opens the very gate that the server stands behind.
    waiting.gate = held.gate;
    EXPECT_TRUE(session.Get(wxString::FromUTF8(server.Url("/held.mp3")), waiting, 1 << 20).Ok());
    EXPECT_EQ(waiting.bytes, Bytes(300000));
}

TEST(HttpSessionTest, ASessionKeepsItsConnectionForTheNextRequest)
{
    TestHttpServer server;
    // Keeps the server from closing after an answer; otherwise the session could not reuse its
    // connection whatever it did.
    server.KeepConnectionsOpen();
    server.Serve("/open/1", std::string("entry"));
    server.Serve("/playlist", std::string("playlist"));
    server.Serve("/moved", Redirect(302, "/song.mp3"));
    server.Serve("/song.mp3", Bytes(200000));

    HttpSession session(ModuleHttpLibrary());
    EXPECT_EQ(Fetch(server.Url("/open/1"), 1 << 20, 0, &session).body, "entry");
    EXPECT_EQ(Fetch(server.Url("/playlist"), 1 << 20, 0, &session).body, "playlist");
    EXPECT_EQ(Fetch(server.Url("/moved"), 1 << 20, 3, &session).body, Bytes(200000));
    // Three fetches make four requests, because /moved costs one for the redirect and one for the
    // file. All four must have used one connection.
    EXPECT_EQ(server.RequestCount(), 4u);
    EXPECT_EQ(server.ConnectionCount(), 1);

    // Another session, another connection.
    EXPECT_EQ(Fetch(server.Url("/playlist")).body, "playlist");
    EXPECT_EQ(server.ConnectionCount(), 2);
}

TEST(HttpSessionTest, AnAbortFromAnotherThreadEndsAnyWaitAtOnce)
{
    for (const char* path : {"/silent", "/stalled"}) {
        SCOPED_TRACE(path);
        TestHttpServer server;
        TestResponse silent;
        silent.silenceBeforeHeadersMs = -1;
        server.Serve("/silent", silent);
        TestResponse stalled = TestResponse().Body(Bytes(5000));
        // Sends 1000 of the 5000 bytes and then goes quiet with the connection open, so this path
        // waits in the middle of a body while /silent waits for the headers.
        stalled.closeAfterBytes = 1000;
        stalled.stallInsteadOfClose = true;
        server.Serve("/stalled", stalled);
        HttpSession session(ModuleHttpLibrary());
        Clock::time_point aborted;
        std::thread aborter([&] {
            // The abort must strike a request under way. Once the server has seen it, the pause of
            // 200 ms gives the session time to settle into its wait.
            while (server.RequestCount() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            aborted = Clock::now();
            session.Abort();
        });
        // Resumes are allowed here so that the stalled download could try again; an abort must end
        // it for good instead.
        const Fetched fetched = Fetch(server.Url(path), 1 << 20, 3, &session);
        // Taken before the join, so the time the other thread needs to end is not counted as delay
        // of the abort.
        const auto late = Clock::now() - aborted;
        aborter.join();
        EXPECT_EQ(fetched.result.error, TransferError::Aborted);
        EXPECT_EQ(fetched.told, "");
        EXPECT_LT(late, std::chrono::milliseconds(100));
        // Later requests of the session fail at once, without going out.
        const size_t requests = server.RequestCount();
        EXPECT_EQ(Fetch(server.Url("/silent"), 1 << 20, 0, &session).result.error, TransferError::Aborted);
        // An aborted session stays aborted. A caller that wants to go on needs a new session.
        EXPECT_EQ(server.RequestCount(), requests);
    }
}

// A library whose module could not be loaded: it makes no transport and
// parses no URL.
class MissingLibrary final : public HttpLibrary
{
public:
    // Gives no transport, so the session has to cope with a null pointer here.
    std::unique_ptr<HttpTransport> NewTransport() override { return nullptr; }
    std::string SchemeOf(const std::string&) const override { return std::string(); }
    void TrustForTesting(const std::string&) override {}
};

TEST(HttpSessionTest, WithoutItsLibraryEveryRequestFailsUnansweredAndUnsent)
{
    TestHttpServer server;
    server.Serve("/page", std::string("page"));
    MissingLibrary missing;
    HttpSession session(missing);
    // Asked twice, because the second request must find the session in the same state and neither
    // crash nor report something else.
    for (int request = 0; request < 2; ++request) {
        const Fetched fetched = Fetch(server.Url("/page"), 1 << 20, 0, &session);
        // SchemeOf yields nothing for a good address too, yet the expected error is NoAnswer and
        // not an invalid address: the user must not be told that the address is at fault.
        EXPECT_EQ(fetched.result.error, TransferError::NoAnswer);
        EXPECT_EQ(fetched.told, "pas de réponse du serveur");
    }
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(HttpSessionTest, Ipv6LiteralsAndNames)
{
    TestHttpServer server(true);
    // A port of 0 tells that the server could not be set up on the IPv6 loopback address.
    if (server.Port() == 0)
        GTEST_SKIP() << "this machine has no IPv6 loopback address (::1): nothing to try";
    server.Serve("/page", std::string("over IPv6"));
    // The brackets keep the colons of the address apart from the one before the port.
    EXPECT_EQ(server.Url("/page"), "http://[::1]:" + std::to_string(server.Port()) + "/page");
    EXPECT_EQ(Fetch(server.Url("/page")).body, "over IPv6");
    // A name with an IPv6 address (and an IPv4 one nobody answers on).
    EXPECT_EQ(Fetch("http://localhost:" + std::to_string(server.Port()) + "/page").body, "over IPv6");
}

TEST(HttpSessionTest, HttpsWithTheTestAuthority)
{
    const TestCertificates& certificates = GetTestCertificates();
    ASSERT_TRUE(certificates.ok);
    TlsServer trusted(certificates.certificate, certificates.key);
    TlsServer stranger(certificates.strangerCertificate, certificates.strangerKey);
    ASSERT_TRUE(trusted.Running() && stranger.Running());
    TestHttpServer plain;
    plain.Serve("/page", std::string("plain"));
    plain.Serve("/up", Redirect(301, trusted.Url("/page")));
    // Both servers give the same page, so a difference between them can come only from their
    // certificates.
    for (httplib::Server* server : {&trusted.Routes(), &stranger.Routes()})
        server->Get("/page", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("secret", "text/plain");
        });
    // Leads from an encrypted address to a plain one. Redirects in the other direction are
    // followed, this one must be refused although the plain page exists.
    trusted.Routes().Get("/down", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(plain.Url("/page"));
    });

    // Without the authority, even the good certificate is refused.
    EXPECT_EQ(Fetch(trusted.Url("/page")).told, u8"certificat refusé");

    // Declared after the refusal above, which needs the authority to be unknown, and in force
    // until the test ends.
    TrustTestAuthority trust;
    const struct {
        const char* what;
        std::string url;
        std::string told;
    } cases[] = {
        {"a certificate of the authority", trusted.Url("/page"), ""},
        {"a certificate nobody signed", stranger.Url("/page"), u8"certificat refusé"},
        {"http to https", plain.Url("/up"), ""},
        {"https to http", trusted.Url("/down"), "redirection refusée"},
        {"https to a plain server", "https://" + plain.HostPort() + "/page", u8"connexion sécurisée impossible"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Fetched fetched = Fetch(c.url);
        EXPECT_EQ(fetched.told, c.told);
        if (c.told.empty()) {
            EXPECT_EQ(fetched.body, "secret");
        }
    }
    // The result names the address that finally answered, here the https one, and not the one that
    // was asked for.
    EXPECT_EQ(Fetch(plain.Url("/up")).result.url.utf8_string(), trusted.Url("/page"));
}

TEST(HttpSessionTest, TheProxyVariablesAreHonoured)
{
    // The address asked answers nothing itself: only the proxy can bring the page.
    TestHttpServer proxy;
    const std::string url = TestHttpServer::ClosedUrl("/page");
    // Registered under the complete address: a client that talks to a proxy over plain HTTP puts
    // the whole URL in its request line, not just the path.
    proxy.Serve(url, std::string("through the proxy"));
    setenv("http_proxy", proxy.Url("").c_str(), 1);
    const Fetched through = Fetch(url);
    // Exempts the host while http_proxy is still set, so the second fetch goes straight to the
    // closed port and fails.
    setenv("no_proxy", "127.0.0.1", 1);
    const Fetched direct = Fetch(url);
    // Cleared before the checks, as the environment belongs to the whole process and later tests
    // would send their requests to a proxy that no longer exists.
    unsetenv("http_proxy");
    unsetenv("no_proxy");

    EXPECT_EQ(through.body, "through the proxy");
    // A single request reached the proxy, which shows that the exempted fetch did not pass through
    // it.
    EXPECT_EQ(proxy.Requests(), std::vector<std::string>{url});
    EXPECT_EQ(direct.told, "serveur injoignable");
}
