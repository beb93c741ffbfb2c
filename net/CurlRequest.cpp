#include "net/CurlRequest.h"

#include "net/RetryAfter.h"
#include "net/UnixSocketRoute.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

namespace {

const int kPollMs = 100;
const long kConnectTimeoutS = 30;
const long kIdleLimitS = 60;  // no byte for this long ends a transfer
const long kReceiveBlock = 256 * 1024;  // what curl reads at once, and what is gathered for the sink
// Bodies of redirects and error answers are read and dropped, so that the
// connection can serve the next request; past this they are cut off.
const std::uint64_t kMaxDroppedBody = 1 << 20;

bool StartsWithNoCase(const char* text, std::size_t length, const char* prefix)
{
    const std::size_t n = std::strlen(prefix);
    return length >= n && strncasecmp(text, prefix, n) == 0;
}

// What a request that ended without a usable answer means, before its body
// began or after.
TransferError Classify(CURLcode code, bool bodyBegan)
{
    switch (code) {
    case CURLE_OK: return TransferError::None;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return TransferError::Unreachable;
    case CURLE_PEER_FAILED_VERIFICATION: return TransferError::Certificate;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED: return TransferError::SecureChannel;
    case CURLE_URL_MALFORMAT: return TransferError::BadUrl;
    case CURLE_FILESIZE_EXCEEDED: return TransferError::TooLarge;
    case CURLE_ABORTED_BY_CALLBACK: return TransferError::Aborted;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING: return bodyBegan ? TransferError::CutShort : TransferError::NoAnswer;
    default: return TransferError::BadAnswer;
    }
}

// The value of the header line `text` that starts with `name` (and its
// colon), without the spaces around it.
std::string HeaderValue(const char* text, std::size_t length, std::size_t nameLength)
{
    const std::string value(text + nameLength, length - nameLength);
    const std::size_t first = value.find_first_not_of(" \t");
    const std::size_t last = value.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
}

// Seconds since 1970 of an HTTP date, negative when there is none.
long long DateOf(const std::string& text)
{
    return text.empty() ? -1 : static_cast<long long>(curl_getdate(text.c_str(), nullptr));
}

// The whole size of "bytes */TOTAL", the answer to a range that cannot be
// served; 0 when it does not say.
std::uint64_t UnsatisfiedTotal(const std::string& contentRange)
{
    if (strncasecmp(contentRange.c_str(), "bytes */", 8) != 0)
        return 0;
    return std::strtoull(contentRange.c_str() + 8, nullptr, 10);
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

CurlRequest::CurlRequest(const std::string& trustFile)
{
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
    m_gathered.reserve(kReceiveBlock);
    curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &CurlRequest::OnHeader);
    curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &CurlRequest::OnBody);
    curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
    if (!trustFile.empty())
        curl_easy_setopt(m_easy, CURLOPT_CAINFO, trustFile.c_str());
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

HttpAnswer CurlRequest::Get(const HttpRequest& request, BodySink& sink)
{
    m_request = &request;
    m_sink = &sink;
    m_contentRange.clear();
    m_etag.clear();
    m_lastModified.clear();
    m_date.clear();
    m_retryAfter.clear();
    m_fromBundled = false;
    m_dropped = 0;
    m_gathered.clear();
    m_answer = HttpAnswer();
    m_answer.received = request.from;
    const std::string range = std::to_string(request.from) + "-";
    curl_easy_setopt(m_easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(m_easy, CURLOPT_RANGE, request.asRange ? range.c_str() : nullptr);
    // A range goes on only from the version held: any other is sent whole
    // (RFC 9110 §13.1.5).
    curl_slist* headers = nullptr;
    const std::string& validator = request.heldVersion.IfRange();
    if (request.asRange && !validator.empty())
        headers = curl_slist_append(nullptr, ("If-Range: " + validator).c_str());
    curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(m_easy, CURLOPT_UNIX_SOCKET_PATH,
                     request.unixSocket.empty() ? nullptr : request.unixSocket.c_str());

    const CURLcode code = Run();
    curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    if (m_aborted)
        m_answer.stopped = true;
    m_answer.error = Classify(code, m_answer.bodyBegan);
    char* location = nullptr;
    if (m_answer.status >= 300 && m_answer.status <= 399 &&
        curl_easy_getinfo(m_easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
        m_answer.redirect = location;
    // A date is counted from the answer's own Date, the server's clock,
    // else from now.
    const long long date = DateOf(m_date);
    const long long came = date >= 0 ? date : static_cast<long long>(std::time(nullptr));
    m_answer.retryAfter = RetryAfterDelay(m_retryAfter, DateOf(m_retryAfter), came);
    return m_answer;
}

CURLcode CurlRequest::Run()
{
    if (curl_multi_add_handle(m_multi, m_easy) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode code = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(m_multi, &running) != CURLM_OK) {
            // The multi handle itself is broken: no answer will come.
            code = CURLE_FAILED_INIT;
            break;
        }
        // What this call read reaches the sink now, whether the transfer
        // goes on, ended or broke off: a song plays what has come.
        if (!Deliver()) {
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        bool done = false;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
            if (message->msg == CURLMSG_DONE) {
                code = message->data.result;
                done = true;
            }
        }
        if (done)
            break;
        if (m_aborted || !m_sink->KeepGoing()) {
            m_answer.stopped = true;
            code = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (curl_multi_poll(m_multi, nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
    }
    // A transfer left unfinished takes its connection with it.
    curl_multi_remove_handle(m_multi, m_easy);
    return code;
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
        m_etag.clear();
        m_lastModified.clear();
        m_date.clear();
        m_retryAfter.clear();
        m_fromBundled = false;
        return true;
    }
    if (StartsWithNoCase(text, length, "Server:")) {
        m_fromBundled = HeaderValue(text, length, 7) == kBundledServerName;
        return true;
    }
    if (StartsWithNoCase(text, length, "Content-Range:")) {
        m_contentRange = HeaderValue(text, length, 14);
        return true;
    }
    if (StartsWithNoCase(text, length, "ETag:")) {
        m_etag = HeaderValue(text, length, 5);
        return true;
    }
    if (StartsWithNoCase(text, length, "Last-Modified:")) {
        m_lastModified = HeaderValue(text, length, 14);
        return true;
    }
    if (StartsWithNoCase(text, length, "Date:")) {
        m_date = HeaderValue(text, length, 5);
        return true;
    }
    if (StartsWithNoCase(text, length, "Retry-After:")) {
        m_retryAfter = HeaderValue(text, length, 12);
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
    if (!m_request->unixSocket.empty() && !m_fromBundled) {
        m_answer.foreign = true;
        return false;
    }
    // A range refused by a version of another size: the document changed.
    if (m_answer.status == 416 && m_request->asRange && !OfHeldVersion(UnsatisfiedTotal(m_contentRange)))
        m_answer.otherVersion = true;
    if (m_answer.status < 200 || m_answer.status > 299)
        return true;  // a redirect or an error: its body is dropped

    curl_off_t length = -1;
    curl_easy_getinfo(m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::uint64_t offset = 0, total = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    std::uint64_t first = 0, whole = 0;
    const bool hasRange = !m_contentRange.empty() && RangeStart(m_contentRange, &first, &whole);
    if (m_answer.status == 206) {
        // Only the continuation asked for will do.
        if (!m_request->asRange || !hasRange || first != m_request->from) {
            m_answer.rangeRefused = true;
            return false;
        }
        offset = first;
        total = whole > 0 ? whole : (total > 0 ? offset + total : 0);
        // A server that ignores If-Range sends the part of whatever it
        // holds now: spliced to the bytes held, it would make neither
        // version.
        if (!OfHeldVersion(whole)) {
            m_answer.otherVersion = true;
            return false;
        }
    } else if (hasRange && first != 0) {
        m_answer.rangeRefused = true;  // a part passed off as the whole
        return false;
    }
    if (total > m_request->maxBytes) {
        m_answer.tooLarge = true;
        return false;
    }
    m_answer.bodyBegan = true;
    m_answer.received = offset;
    m_answer.total = total;
    m_answer.validators = MakeValidators(m_etag, m_lastModified, DateOf(m_lastModified), DateOf(m_date));
    m_sink->Version(m_answer.validators);
    m_sink->Begin(offset, total);
    return true;
}

bool CurlRequest::OfHeldVersion(std::uint64_t total) const
{
    return MayBeVersion(m_request->heldVersion, m_request->heldTotal, m_etag, m_lastModified, total);
}

bool CurlRequest::Body(const char* bytes, std::size_t count)
{
    if (!m_answer.bodyBegan) {
        m_dropped += count;
        return m_dropped <= kMaxDroppedBody;
    }
    if (count > m_request->maxBytes - m_answer.received - m_gathered.size()) {
        m_answer.tooLarge = true;
        return false;
    }
    if (m_gathered.size() + count > m_gathered.capacity() && !Deliver())
        return false;
    m_gathered.insert(m_gathered.end(), bytes, bytes + count);
    return true;
}

bool CurlRequest::Deliver()
{
    if (m_gathered.empty())
        return true;
    const bool taken = m_sink->Write(m_gathered.data(), m_gathered.size());
    if (taken)
        m_answer.received += m_gathered.size();
    else
        m_answer.stopped = true;
    m_gathered.clear();
    return taken;
}
