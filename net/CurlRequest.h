#pragma once
// One HTTP request at a time over libcurl, on an easy handle whose
// connections stay open for the next request. The transfer runs in a multi
// handle that this thread drives (perform, then poll), not in
// curl_easy_perform: curl_multi_wakeup() from another thread ends any poll at
// once, which is how Abort() never waits on the network.
#include "net/HttpSession.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <string>

// What came back from one request.
struct CurlAnswer
{
    CURLcode code = CURLE_OK;
    int status = 0;             // of the last answer's head
    bool headEnded = false;     // a final head (not a 1xx) came whole
    bool bodyBegan = false;     // a 2xx body went to the sink
    bool stopped = false;       // by the sink, or Abort()
    bool tooLarge = false;      // past the bytes allowed, announced or received
    bool rangeRefused = false;  // not the part asked for, or a part passed off as the whole
    bool foreign = false;       // through the bundled catalogue's socket, an answer from another server
    std::uint64_t received = 0; // bytes of the document the sink holds
    std::string redirect;       // a 3xx answer's Location, resolved; empty without one
};

class CurlRequest
{
public:
    CurlRequest();
    ~CurlRequest();
    CurlRequest(const CurlRequest&) = delete;
    CurlRequest& operator=(const CurlRequest&) = delete;

    bool Usable() const { return m_easy && m_multi; }

    // A GET for `url` (already escaped): the document from byte `from` on
    // when `asRange`, else whole. A 2xx body goes to `sink` (Begin, then
    // Write), never more than `maxBytes` of the document in all; the bodies
    // of other answers are dropped. Returns once the answer has ended, the
    // sink stopped it or Abort() was called.
    CurlAnswer Get(const std::string& url, BodySink& sink, std::uint64_t maxBytes, std::uint64_t from, bool asRange);

    // From any thread, while the object exists.
    void Abort();
    bool IsAborted() const { return m_aborted; }

    // Tests only: requests made afterwards trust this PEM file's authorities
    // instead of the system's store (empty: the store).
    static void TrustForTesting(const std::string& pemFile);

private:
    static size_t OnHeader(char* text, size_t size, size_t count, void* self);
    static size_t OnBody(char* bytes, size_t size, size_t count, void* self);
    bool Header(const char* text, std::size_t length);
    bool HeadEnded();
    bool Body(const char* bytes, std::size_t count);

    CURL* m_easy = nullptr;
    CURLM* m_multi = nullptr;
    std::atomic<bool> m_aborted{false};

    // The request under way.
    BodySink* m_sink = nullptr;
    std::uint64_t m_maxBytes = 0;
    std::uint64_t m_from = 0;
    bool m_asRange = false;
    std::string m_contentRange;
    bool m_expectBundled = false;  // the request goes through the bundled catalogue's socket
    bool m_fromBundled = false;    // and the answer names it as its server
    std::uint64_t m_dropped = 0;
    CurlAnswer m_answer;
};
