// Byte ranges of audio files: one range a request, answered 206 with its
// Content-Range, or 416 with "bytes */SIZE"; never a byte outside the file.
#include "WireClient.h"

#include "service/ByteRange.h"
#include "support/CatalogueService.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One Range header and its expected answer. Offsets from the end let the table name the last bytes
// without knowing the file's size; 0 with -1 is the whole file. For a 416 both offsets are unused.
struct RangeCase
{
    std::string range;
    int status;
    long first;  // the bytes expected for a 206, as offsets into the file;
    long last;   // negative: counted from the end (-1 is the last byte)
};

}  // namespace

TEST(ServiceRanges, EveryRangeAtOrPastTheEndIsAnsweredWithinTheFile)
{
    CatalogueService service;
    ASSERT_TRUE(service.IsRunning());
    // The answer without a range supplies the reference bytes: each part below is compared with a
    // slice of this body.
    const RawReply whole = Get(service.Port(), "/media/1004.mp3");
    ASSERT_EQ(whole.status, 200);
    const std::string& file = whole.body;
    // Signed, because negative offsets from the table are added to it.
    const long size = static_cast<long>(file.size());
    // Keeps the small fixed offsets well inside the file, so that a range like 0-9 is a real part
    // and -10 does not reach the start.
    ASSERT_GT(size, 1000);
    EXPECT_EQ(whole.Header("Accept-Ranges"), "bytes");

    // A last position beyond the end is cut to the last byte, and a suffix longer than the file
    // gives all of it, still as 206. A first position at or past the end gives 416, as do
    // malformed ranges and lists of ranges. 18446744073709551615 is the largest 64-bit value,
    // where adding 1 would wrap to 0, and the 26-digit number does not fit 64 bits at all.
    const RangeCase cases[] = {
        {"bytes=0-9", 206, 0, 9},
        {"bytes=10-", 206, 10, -1},
        {"bytes=-10", 206, -10, -1},
        {"bytes=0-0", 206, 0, 0},
        {"bytes=" + std::to_string(size - 10) + "-" + std::to_string(size + 20000), 206, -10, -1},
        {"bytes=" + std::to_string(size - 1) + "-", 206, -1, -1},
        {"bytes=-" + std::to_string(size + 5000), 206, 0, -1},
        {"bytes=0-18446744073709551615", 206, 0, -1},
        {"bytes=" + std::to_string(size) + "-", 416, 0, 0},
        {"bytes=" + std::to_string(size) + "-" + std::to_string(size + 10), 416, 0, 0},
        {"bytes=9223372036854775807-", 416, 0, 0},
        {"bytes=18446744073709551615-18446744073709551615", 416, 0, 0},
        {"bytes=99999999999999999999999999-", 416, 0, 0},
        {"bytes=-0", 416, 0, 0},
        {"bytes=5-2", 416, 0, 0},
        {"bytes=0-1,5-9", 416, 0, 0},
        {"bytes=abc", 416, 0, 0},
        {"bytes=", 416, 0, 0},
        {"bytes=-", 416, 0, 0},
    };
    for (const RangeCase& c : cases) {
        const RawReply reply = Get(service.Port(), "/media/1004.mp3", "", "Range: " + c.range + "\r\n");
        ASSERT_EQ(reply.status, c.status) << c.range;
        EXPECT_EQ(reply.Header("Content-Length"), std::to_string(reply.body.size())) << c.range;
        if (c.status == 416) {
            EXPECT_EQ(reply.Header("Content-Range"), "bytes */" + std::to_string(size)) << c.range;
            // An MP3 file's tag begins with "ID3", so this shows that no audio is sent along with
            // the refusal.
            EXPECT_EQ(reply.body.find("ID3"), std::string::npos) << c.range;
            continue;
        }
        // For a file of 5000 bytes, -10 becomes 4990 and -1 becomes 4999, which is a part of 10
        // bytes.
        const long first = c.first < 0 ? size + c.first : c.first;
        const long last = c.last < 0 ? size + c.last : c.last;
        // The 29 characters include the carriage return, so the status line must end right after
        // "Content".
        EXPECT_EQ(reply.head.compare(0, 29, "HTTP/1.1 206 Partial Content\r"), 0) << c.range;
        EXPECT_EQ(reply.Header("Content-Range"),
                  "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size))
            << c.range;
        // Both ends are inclusive, hence the + 1: bytes 0-0 are one byte.
        EXPECT_EQ(reply.body, file.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1)))
            << c.range;
    }

    // A unit other than bytes is no range at all; pages have none either.
    const RawReply items = Get(service.Port(), "/media/1004.mp3", "", "Range: items=0-1\r\n");
    EXPECT_EQ(items.status, 200);
    EXPECT_EQ(items.body, file);
    const RawReply page = Get(service.Port(), "/open/1004", "", "Range: bytes=0-9\r\n");
    EXPECT_EQ(page.status, 200);
    // More than the ten bytes asked for, so the range was ignored and the page sent whole.
    EXPECT_GT(page.body.size(), 10u);

    // HEAD answers the same head and sends nothing.
    const RawReply head = RawRequest(service.Port(), "HEAD /media/1004.mp3 HTTP/1.0\r\nRange: bytes=-10\r\n\r\n");
    EXPECT_EQ(head.status, 206);
    // The length is that of the part a GET would send, although no body follows.
    EXPECT_EQ(head.Header("Content-Length"), "10");
    EXPECT_EQ(head.Header("Content-Range"),
              "bytes " + std::to_string(size - 10) + "-" + std::to_string(size - 1) + "/" + std::to_string(size));
    EXPECT_TRUE(head.body.empty());
}

TEST(ServiceRanges, RangeHeadersAreReadAsOneRangeWithinTheSize)
{
    using Kind = sonvyr::ByteRange::Kind;
    // Calls the parser directly, without a service, so that small and empty sizes can be tried.
    // The first and last fields are compared for Part alone.
    struct Case
    {
        std::string header;
        uint64_t size;
        Kind kind;
        uint64_t first;
        uint64_t last;
    } cases[] = {
        {"", 100, Kind::Whole, 0, 0},
        {"items=0-5", 100, Kind::Whole, 0, 0},
        {"Bytes=0-5", 100, Kind::Whole, 0, 0},  // units are named in lower case
        {"bytes=0-5", 100, Kind::Part, 0, 5},
        {"bytes=5-", 100, Kind::Part, 5, 99},
        {"bytes=-5", 100, Kind::Part, 95, 99},
        {"bytes=-500", 100, Kind::Part, 0, 99},
        {"bytes=90-1000", 100, Kind::Part, 90, 99},
        {"bytes=99-99", 100, Kind::Part, 99, 99},
        {"bytes=0-99999999999999999999999999999", 100, Kind::Part, 0, 99},
        {"bytes=100-", 100, Kind::Unsatisfiable, 0, 0},
        {"bytes=18446744073709551615-", 100, Kind::Unsatisfiable, 0, 0},
        {"bytes=99999999999999999999999999999-", 100, Kind::Unsatisfiable, 0, 0},
        {"bytes=-0", 100, Kind::Unsatisfiable, 0, 0},
        {"bytes=6-5", 100, Kind::Unsatisfiable, 0, 0},
        {"bytes=0-1,3-4", 100, Kind::Unsatisfiable, 0, 0},
        {"bytes=0-1 ", 100, Kind::Unsatisfiable, 0, 0},
        {"bytes= 0-1", 100, Kind::Unsatisfiable, 0, 0},
        {"bytes=0-x", 100, Kind::Unsatisfiable, 0, 0},
        {"bytes=x", 100, Kind::Unsatisfiable, 0, 0},
        {"bytes=", 100, Kind::Unsatisfiable, 0, 0},
        {"bytes=-", 100, Kind::Unsatisfiable, 0, 0},
        {"bytes=0-", 0, Kind::Unsatisfiable, 0, 0},  // nothing of an empty file
        {"bytes=-5", 0, Kind::Unsatisfiable, 0, 0},
    };
    for (const Case& c : cases) {
        // A header without the exact "bytes=" prefix gives Whole, so the file is sent as if no
        // range was asked. With the prefix, anything unusable is Unsatisfiable, even a stray
        // blank. Of 100 bytes, -5 becomes 95 to 99, -500 becomes 0 to 99, and 90-1000 becomes 90
        // to 99. Size 0 needs its own care, as size - 1 would wrap around in an unsigned type.
        const sonvyr::ByteRange range = sonvyr::ParseByteRange(c.header, c.size);
        EXPECT_EQ(range.kind, c.kind) << c.header;
        if (c.kind == Kind::Part) {
            EXPECT_EQ(range.first, c.first) << c.header;
            EXPECT_EQ(range.last, c.last) << c.header;
            EXPECT_EQ(sonvyr::ContentRange(range, c.size),
                      "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" + std::to_string(c.size));
        } else if (c.kind == Kind::Unsatisfiable) {
            // With no part to name, just the size is given, which tells the client what it could
            // ask for.
            EXPECT_EQ(sonvyr::ContentRange(range, c.size), "bytes */" + std::to_string(c.size));
        }
    }
}

TEST(ServiceRanges, AnAudioFileNamesItsVersionAndIfRangeGetsTheRestOfThatVersionOnly)
{
    CatalogueService service;
    ASSERT_TRUE(service.IsRunning());
    const RawReply whole = Get(service.Port(), "/media/1004.mp3");
    ASSERT_EQ(whole.status, 200);
    const std::string& file = whole.body;
    const std::string size = std::to_string(file.size());
    // The tag and date are taken from the service's own answer, so the cases below do not depend
    // on how either is made.
    const std::string etag = whole.Header("ETag");
    const std::string date = whole.Header("Last-Modified");
    // A strong entity tag and a date, the same for every answer of the file:
    // asking for it (which marks it used in the cache) changes neither.
    ASSERT_GE(etag.size(), 3u);
    // A weak tag starts with W/, so a quote as the first character also shows that the tag is
    // strong.
    EXPECT_EQ(etag.front(), '"');
    EXPECT_EQ(etag.back(), '"');
    EXPECT_NE(date.find(" GMT"), std::string::npos) << date;
    const RawReply again = Get(service.Port(), "/media/1004.mp3");
    EXPECT_EQ(again.Header("ETag"), etag);
    EXPECT_EQ(again.Header("Last-Modified"), date);

    std::string otherTag = etag;
    // Puts a 0 after the opening quote: "abc" becomes "0abc". The result is still a well-formed
    // tag and, being one character longer, cannot equal the real one.
    otherTag.insert(1, "0");
    // The range is honoured when If-Range names exactly this version, by tag or by date, or is
    // absent. Otherwise the client may hold the start of a different file, and joining the rest to
    // it would corrupt its copy, so it gets everything with 200. A weak tag does not promise equal
    // bytes and therefore does not count as a match.
    const struct {
        const char* what;
        std::string headers;
        int status;
    } cases[] = {
        {"the file's own tag", "If-Range: " + etag + "\r\n", 206},
        {"the file's own date", "If-Range: " + date + "\r\n", 206},
        {"another tag", "If-Range: " + otherTag + "\r\n", 200},
        {"its own tag, weak", "If-Range: W/" + etag + "\r\n", 200},
        {"another date", "If-Range: Tue, 01 Jun 2021 10:00:00 GMT\r\n", 200},
        {"something else", "If-Range: yesterday\r\n", 200},
        {"no If-Range", "", 206},
    };
    for (const auto& c : cases) {
        // Adds the case's description to any failure reported in this round of the loop.
        SCOPED_TRACE(c.what);
        const RawReply reply = Get(service.Port(), "/media/1004.mp3", "", "Range: bytes=100-\r\n" + c.headers);
        ASSERT_EQ(reply.status, c.status);
        // The current tag comes with 200 and 206 alike, so a client whose version was out of date
        // learns the new one.
        EXPECT_EQ(reply.Header("ETag"), etag);
        if (c.status == 206) {
            // For a file of 5000 bytes this is "bytes 100-4999/5000", and the body is the 4900
            // bytes from offset 100.
            EXPECT_EQ(reply.Header("Content-Range"), "bytes 100-" + std::to_string(file.size() - 1) + "/" + size);
            EXPECT_EQ(reply.body, file.substr(100));
        } else {
            // A whole file must not be labelled as a part, or the client would append it to what
            // it already has.
            EXPECT_EQ(reply.Header("Content-Range"), "");
            EXPECT_EQ(reply.body, file);
        }
    }
    // A range past the end of the version the client does not hold: the
    // whole file, not 416. If-Range alone asks for nothing less.
    EXPECT_EQ(Get(service.Port(), "/media/1004.mp3", "", "Range: bytes=" + size + "-\r\nIf-Range: " + otherTag + "\r\n")
                  .status,
              200);
    const RawReply unranged = Get(service.Port(), "/media/1004.mp3", "", "If-Range: " + etag + "\r\n");
    EXPECT_EQ(unranged.status, 200);
    EXPECT_EQ(unranged.body, file);
}
