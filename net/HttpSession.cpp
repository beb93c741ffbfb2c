#include "net/HttpSession.h"

#include "net/UrlEncoding.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <strings.h>

// The transfer runs in a multi handle driven by this thread (perform, then
// poll), not in curl_easy_perform: curl_multi_wakeup() from another thread
// ends any poll at once, which is how Abort() never waits on the network.
// Redirects are followed here rather than by the library, so that each hop
// can be checked (https never leads back to http, a loop is told from a long
// chain) and a broken download can be resumed on the last address.

namespace {

const int kMaxRedirects = 10;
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

// The URL's scheme in lower case when curl can parse the URL with a host,
// else empty.
std::string SchemeOf(const std::string& url)
{
    std::string scheme;
    CURLU* parsed = curl_url();
    char* part = nullptr;
    if (parsed && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK && part && *part) {
        curl_free(part);
        part = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part)
            scheme = part;
    }
    curl_free(part);
    curl_url_cleanup(parsed);
    return scheme;
}

bool IsWebScheme(const std::string& scheme)
{
    return scheme == "http" || scheme == "https";
}

bool IsRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The first byte position of "bytes FIRST-LAST/TOTAL"; false when unreadable.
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

// What a finished attempt's code means, before any usable answer or after
// the body began.
TransferError Classify(CURLcode code, bool bodyBegan)
{
    switch (code) {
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

}  // namespace

void StartHttp()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsFetchableUrl(const wxString& url)
{
    return IsWebScheme(SchemeOf(EncodeUrlForRequest(url).ToStdString()));
}

void HttpSession::TrustForTesting(const std::string& pemFile)
{
    std::lock_guard<std::mutex> lock(g_trustMutex);
    g_trustFile = pemFile;
}

struct HttpSession::Impl
{
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    std::atomic<bool> aborted{false};

    // One request and its answer.
    BodySink* sink = nullptr;
    std::uint64_t maxBytes = 0;
    bool rangeAsked = false;
    std::uint64_t rangeFrom = 0;
    int status = 0;
    bool headEnded = false;    // the final answer's head has come (not a 1xx)
    bool bodyBegan = false;    // its body goes to the sink
    std::string contentRange;
    std::uint64_t received = 0;  // bytes of the document the sink holds
    std::uint64_t dropped = 0;
    bool stopped = false;        // by the sink, or Abort()
    bool tooLarge = false;
    bool rangeRefused = false;   // the answer to a range does not continue the body
    std::string rangeText;

    static size_t OnHeader(char* text, size_t size, size_t count, void* self)
    {
        return static_cast<Impl*>(self)->Header(text, size * count) ? size * count : 0;
    }
    static size_t OnBody(char* bytes, size_t size, size_t count, void* self)
    {
        return static_cast<Impl*>(self)->Body(bytes, size * count) ? size * count : 0;
    }

    bool Header(const char* text, std::size_t length)
    {
        if (StartsWithNoCase(text, length, "HTTP/")) {
            // A new answer: an interim 1xx, or the real one.
            const char* space = static_cast<const char*>(std::memchr(text, ' ', length));
            status = space ? std::atoi(space + 1) : 0;
            contentRange.clear();
            return true;
        }
        if (StartsWithNoCase(text, length, "Content-Range:")) {
            std::string value(text + 14, length - 14);
            const std::size_t first = value.find_first_not_of(" \t");
            const std::size_t last = value.find_last_not_of(" \t\r\n");
            contentRange = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
            return true;
        }
        const bool blank = (length == 2 && text[0] == '\r') || (length == 1 && text[0] == '\n');
        // Only the first head of 2xx or more ends: trailers of a chunked body
        // come this way too.
        if (blank && status >= 200 && !headEnded)
            return HeadEnded();
        return true;
    }

    bool HeadEnded()
    {
        headEnded = true;
        if (status < 200 || status > 299)
            return true;  // a redirect or an error: its body is dropped

        curl_off_t length = -1;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        std::uint64_t offset = 0, total = length > 0 ? static_cast<std::uint64_t>(length) : 0;
        std::uint64_t first = 0, whole = 0;
        const bool hasRange = !contentRange.empty() && RangeStart(contentRange, &first, &whole);
        if (status == 206) {
            // Only the continuation asked for will do.
            if (!rangeAsked || !hasRange || first != rangeFrom) {
                rangeRefused = true;
                return false;
            }
            offset = first;
            total = whole > 0 ? whole : (total > 0 ? offset + total : 0);
        } else if (hasRange && first != 0) {
            // A part of the document sent as if it were all of it.
            rangeRefused = true;
            return false;
        }
        if (total > maxBytes) {
            tooLarge = true;
            return false;
        }
        bodyBegan = true;
        received = offset;
        sink->Begin(offset, total);
        return true;
    }

    bool Body(const char* bytes, std::size_t count)
    {
        if (!bodyBegan) {
            dropped += count;
            return dropped <= kMaxDroppedBody;
        }
        if (count > maxBytes - received) {
            tooLarge = true;
            return false;
        }
        if (!sink->Write(bytes, count)) {
            stopped = true;
            return false;
        }
        received += count;
        return true;
    }

    // One request to `url`, for the rest of the body from `rangeFrom` when
    // `asRange`; returns the library's result once the answer has ended.
    CURLcode Attempt(const std::string& url, bool asRange)
    {
        status = 0;
        headEnded = bodyBegan = stopped = tooLarge = rangeRefused = false;
        contentRange.clear();
        dropped = 0;
        rangeAsked = asRange;
        rangeText = std::to_string(rangeFrom) + "-";
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_RANGE, asRange ? rangeText.c_str() : nullptr);

        CURLcode result = CURLE_OK;
        if (curl_multi_add_handle(multi, easy) != CURLM_OK)
            return CURLE_FAILED_INIT;
        for (;;) {
            int running = 0;
            curl_multi_perform(multi, &running);
            bool done = false;
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg == CURLMSG_DONE) {
                    result = message->data.result;
                    done = true;
                }
            }
            if (done)
                break;
            if (aborted || !sink->KeepGoing()) {
                stopped = true;
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
        }
        // A transfer left unfinished takes its connection with it.
        curl_multi_remove_handle(multi, easy);
        if (aborted)
            stopped = true;
        return result;
    }
};

HttpSession::HttpSession() : m(std::make_unique<Impl>())
{
    StartHttp();
    m->easy = curl_easy_init();
    m->multi = curl_multi_init();
    CURL* easy = m->easy;
    if (!easy || !m->multi)
        return;
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A proxy's answer to CONNECT is not the server's answer.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "wxSonvyrPlayer");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kIdleLimitS);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBlock);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, m.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, m.get());
    std::lock_guard<std::mutex> lock(g_trustMutex);
    if (!g_trustFile.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, g_trustFile.c_str());
}

HttpSession::~HttpSession()
{
    if (m->easy)
        curl_easy_cleanup(m->easy);
    if (m->multi)
        curl_multi_cleanup(m->multi);
}

void HttpSession::Abort()
{
    m->aborted = true;
    if (m->multi)
        curl_multi_wakeup(m->multi);
}

bool HttpSession::IsAborted() const
{
    return m->aborted;
}

TransferResult HttpSession::Get(const wxString& url, BodySink& sink, std::uint64_t maxBytes, int resumes)
{
    TransferResult result;
    result.url = url;
    auto fail = [&](TransferError error) {
        result.error = error;
        return result;
    };
    if (m->aborted)
        return fail(TransferError::Aborted);
    if (!IsFetchableUrl(url))
        return fail(TransferError::BadUrl);
    std::string current = EncodeUrlForRequest(url).ToStdString();
    if (!m->easy || !m->multi)
        return fail(TransferError::NoAnswer);

    m->sink = &sink;
    m->maxBytes = maxBytes;
    m->received = 0;
    std::set<std::string> visited = {current};
    int hops = 0;
    bool resuming = false;
    TransferError breakage = TransferError::None;  // of the body being resumed
    for (;;) {
        m->rangeFrom = m->received;
        const CURLcode code = m->Attempt(current, resuming);
        result.status = m->status;
        if (m->stopped)
            return fail(TransferError::Aborted);
        if (m->tooLarge)
            return fail(TransferError::TooLarge);
        if (m->rangeRefused)
            return fail(resuming ? breakage : TransferError::BadAnswer);

        if (m->headEnded && m->status >= 300 && m->status <= 399) {
            if (!IsRedirect(m->status))
                return fail(TransferError::Status);
            char* location = nullptr;
            curl_easy_getinfo(m->easy, CURLINFO_REDIRECT_URL, &location);
            const std::string next = location ? location : "";
            const std::string scheme = SchemeOf(next), from = SchemeOf(current);
            if (!IsWebScheme(scheme) || (from == "https" && scheme == "http"))
                return fail(TransferError::RedirectRefused);
            if (++hops > kMaxRedirects)
                return fail(TransferError::TooManyRedirects);
            if (!visited.insert(next).second)
                return fail(TransferError::RedirectLoop);
            current = next;
            result.url = wxString::FromUTF8(next.c_str());
            continue;
        }
        // A range refused (416) or any other error while resuming leaves the
        // body broken as it was.
        if (m->headEnded && m->status >= 400)
            return fail(resuming ? breakage : TransferError::Status);
        if (code == CURLE_OK && m->bodyBegan)
            return result;
        if (code == CURLE_OK)
            return fail(TransferError::BadAnswer);

        const TransferError error = Classify(code, m->bodyBegan);
        if (m->bodyBegan && error == TransferError::CutShort && resumes > 0) {
            --resumes;
            resuming = true;
            breakage = error;
            continue;
        }
        return fail(error);
    }
}
