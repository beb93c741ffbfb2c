#include "net/CurlRequest.h"

#include "net/UnixSocketRoute.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>

namespace {

const int kPollMs = 100;
const long kConnectTimeoutS = 30;
const long kIdleLimitS = 60;  // no byte for this long ends a transfer
const long kReceiveBlock = 256 * 1024;
// Bodies of redirects and error answers are read and dropped, so that the
// connection can serve the next request; past this they are cut off.
const std::uint64_t kMaxDroppedBody = 1 << 20;

std::mutex g_trustMutex;
std::string g_trustFile;

bool StartsWithNoCase(const char* text, std::size_t length, const char* prefix)
{
    const std::size_t n = std::strlen(prefix);
    return length >= n && strncasecmp(text, prefix, n) == 0;
}

// The first byte position and the whole size (0 when unknown) of
// "bytes FIRST-LAST/TOTAL"; false when unreadable.
bool RangeStart(const std::string& contentRange, std::uint64_t* first, std::uint64_t* total)
{
    const char* text = contentRange.c_str();
    if (strncasecmp(text, "bytes ", 6) != 0)
        return false;
    char* end = nullptr;
    *first = std::strtoull(text + 6, &end, 10);
    if (end == text + 6 || *end != '-')
        return false;
    const char* slash = std::strchr(end, '/');
    *total = slash && slash[1] != '*' ? std::strtoull(slash + 1, nullptr, 10) : 0;
    return true;
}

}  // namespace

void CurlRequest::TrustForTesting(const std::string& pemFile)
{
    std::lock_guard<std::mutex> lock(g_trustMutex);
    g_trustFile = pemFile;
}

CurlRequest::CurlRequest()
{
    StartHttp();
    m_easy = curl_easy_init();
    m_multi = curl_multi_init();
    if (!Usable())
        return;
    curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
    // A proxy's answer to CONNECT is not the server's answer.
    curl_easy_setopt(m_easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(m_easy, CURLOPT_USERAGENT, "wxSonvyrPlayer");
    curl_easy_setopt(m_easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_TIME, kIdleLimitS);
    curl_easy_setopt(m_easy, CURLOPT_BUFFERSIZE, kReceiveBlock);
    curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &CurlRequest::OnHeader);
    curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &CurlRequest::OnBody);
    curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
    std::lock_guard<std::mutex> lock(g_trustMutex);
    if (!g_trustFile.empty())
        curl_easy_setopt(m_easy, CURLOPT_CAINFO, g_trustFile.c_str());
}

CurlRequest::~CurlRequest()
{
    if (m_easy)
        curl_easy_cleanup(m_easy);
    if (m_multi)
        curl_multi_cleanup(m_multi);
}

void CurlRequest::Abort()
{
    m_aborted = true;
    if (m_multi)
        curl_multi_wakeup(m_multi);
}

CurlAnswer CurlRequest::Get(const std::string& url, BodySink& sink, std::uint64_t maxBytes, std::uint64_t from,
                            bool asRange)
{
    m_sink = &sink;
    m_maxBytes = maxBytes;
    m_from = from;
    m_asRange = asRange;
    m_contentRange.clear();
    m_dropped = 0;
    m_answer = CurlAnswer();
    m_answer.received = from;
    const std::string range = std::to_string(from) + "-";
    curl_easy_setopt(m_easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(m_easy, CURLOPT_RANGE, asRange ? range.c_str() : nullptr);
    const std::string socket = UnixSocketForUrl(url);
    curl_easy_setopt(m_easy, CURLOPT_UNIX_SOCKET_PATH, socket.empty() ? nullptr : socket.c_str());
    m_expectBundled = !socket.empty();
    m_fromBundled = false;

    if (curl_multi_add_handle(m_multi, m_easy) != CURLM_OK) {
        m_answer.code = CURLE_FAILED_INIT;
        return m_answer;
    }
    for (;;) {
        int running = 0;
        const CURLMcode performed = curl_multi_perform(m_multi, &running);
        if (performed != CURLM_OK) {
            // The multi handle itself is broken: no answer will come.
            m_answer.code = CURLE_FAILED_INIT;
            break;
        }
        bool done = false;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
            if (message->msg == CURLMSG_DONE) {
                m_answer.code = message->data.result;
                done = true;
            }
        }
        if (done)
            break;
        if (m_aborted || !m_sink->KeepGoing()) {
            m_answer.stopped = true;
            m_answer.code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (curl_multi_poll(m_multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
            m_answer.code = CURLE_FAILED_INIT;
            break;
        }
    }
    // A transfer left unfinished takes its connection with it.
    curl_multi_remove_handle(m_multi, m_easy);
    if (m_aborted)
        m_answer.stopped = true;
    char* location = nullptr;
    if (m_answer.status >= 300 && m_answer.status <= 399 &&
        curl_easy_getinfo(m_easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
        m_answer.redirect = location;
    return m_answer;
}

size_t CurlRequest::OnHeader(char* text, size_t size, size_t count, void* self)
{
    return static_cast<CurlRequest*>(self)->Header(text, size * count) ? size * count : 0;
}

size_t CurlRequest::OnBody(char* bytes, size_t size, size_t count, void* self)
{
    return static_cast<CurlRequest*>(self)->Body(bytes, size * count) ? size * count : 0;
}

bool CurlRequest::Header(const char* text, std::size_t length)
{
    if (StartsWithNoCase(text, length, "HTTP/")) {
        // A new answer: an interim 1xx, or the real one.
        const char* space = static_cast<const char*>(std::memchr(text, ' ', length));
        m_answer.status = space ? std::atoi(space + 1) : 0;
        m_contentRange.clear();
        m_fromBundled = false;
        return true;
    }
    if (StartsWithNoCase(text, length, "Server:")) {
        const std::string value(text + 7, length - 7);
        const std::size_t first = value.find_first_not_of(" \t");
        const std::size_t last = value.find_last_not_of(" \t\r\n");
        m_fromBundled = first != std::string::npos && value.substr(first, last - first + 1) == kBundledServerName;
        return true;
    }
    if (StartsWithNoCase(text, length, "Content-Range:")) {
        const std::string value(text + 14, length - 14);
        const std::size_t first = value.find_first_not_of(" \t");
        const std::size_t last = value.find_last_not_of(" \t\r\n");
        m_contentRange = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
        return true;
    }
    const bool blank = (length == 2 && text[0] == '\r') || (length == 1 && text[0] == '\n');
    // Only the first head of 2xx or more ends: trailers of a chunked body
    // come this way too.
    if (blank && m_answer.status >= 200 && !m_answer.headEnded)
        return HeadEnded();
    return true;
}

bool CurlRequest::HeadEnded()
{
    m_answer.headEnded = true;
    if (m_expectBundled && !m_fromBundled) {
        m_answer.foreign = true;
        return false;
    }
    if (m_answer.status < 200 || m_answer.status > 299)
        return true;  // a redirect or an error: its body is dropped

    curl_off_t length = -1;
    curl_easy_getinfo(m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::uint64_t offset = 0, total = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    std::uint64_t first = 0, whole = 0;
    const bool hasRange = !m_contentRange.empty() && RangeStart(m_contentRange, &first, &whole);
    if (m_answer.status == 206) {
        // Only the continuation asked for will do.
        if (!m_asRange || !hasRange || first != m_from) {
            m_answer.rangeRefused = true;
            return false;
        }
        offset = first;
        total = whole > 0 ? whole : (total > 0 ? offset + total : 0);
    } else if (hasRange && first != 0) {
        m_answer.rangeRefused = true;  // a part passed off as the whole
        return false;
    }
    if (total > m_maxBytes) {
        m_answer.tooLarge = true;
        return false;
    }
    m_answer.bodyBegan = true;
    m_answer.received = offset;
    m_sink->Begin(offset, total);
    return true;
}

bool CurlRequest::Body(const char* bytes, std::size_t count)
{
    if (!m_answer.bodyBegan) {
        m_dropped += count;
        return m_dropped <= kMaxDroppedBody;
    }
    if (count > m_maxBytes - m_answer.received) {
        m_answer.tooLarge = true;
        return false;
    }
    if (!m_sink->Write(bytes, count)) {
        m_answer.stopped = true;
        return false;
    }
    m_answer.received += count;
    return true;
}
