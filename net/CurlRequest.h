#pragma once
// One HTTP request at a time over libcurl, on an easy handle whose
// connections stay open for the next request. The transfer runs in a multi
// handle that this thread drives (perform, then poll), not in
// curl_easy_perform: curl_multi_wakeup() from another thread ends any poll at
// once, which is how Abort() never waits on the network.
//
// libcurl hands a body over in pieces of 16 KiB at most, whatever it read
// at once; the pieces of one read are gathered and given to the sink in one
// Write (one write to a song's file, one wake of its readers), before the
// transfer waits on the network again.
#include "net/HttpLibrary.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class CurlRequest : public HttpTransport
{
public:
    // `trustFile`: a PEM file of authorities to trust instead of the
    // system's store, or empty.
    explicit CurlRequest(const std::string& trustFile);
    ~CurlRequest() override;
    CurlRequest(const CurlRequest&) = delete;
    CurlRequest& operator=(const CurlRequest&) = delete;

    // False when curl could not make its handles: Get must not be called.
    bool Usable() const { return m_easy && m_multi; }

    HttpAnswer Get(const HttpRequest& request, BodySink& sink) override;
    void Abort() override;

private:
    static size_t OnHeader(char* text, size_t size, size_t count, void* self);
    static size_t OnBody(char* bytes, size_t size, size_t count, void* self);
    bool Header(const char* text, std::size_t length);
    bool HeadEnded();
    // Whether the answer, whose whole document is `total` bytes (0 when it
    // does not say), may continue the version the request holds.
    bool OfHeldVersion(std::uint64_t total) const;
    bool Body(const char* bytes, std::size_t count);
    // Gives the body's gathered bytes to the sink; false when it stopped
    // the transfer.
    bool Deliver();
    // Drives the transfer until it ends, the sink stops it or Abort() is
    // called: curl's verdict.
    CURLcode Run();

    CURL* m_easy = nullptr;
    CURLM* m_multi = nullptr;
    std::atomic<bool> m_aborted{false};

    // The request under way.
    const HttpRequest* m_request = nullptr;
    BodySink* m_sink = nullptr;
    std::string m_contentRange;
    std::string m_etag;          // header values of the answer under way, as sent
    std::string m_lastModified;
    std::string m_date;
    std::string m_retryAfter;
    bool m_fromBundled = false;  // the answer names the bundled catalogue as its server
    std::uint64_t m_dropped = 0;
    std::vector<char> m_gathered;  // body bytes read, not given to the sink yet
    HttpAnswer m_answer;
};
