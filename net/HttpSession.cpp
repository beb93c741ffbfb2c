#include "net/HttpSession.h"

#include "net/CurlRequest.h"
#include "net/UrlEncoding.h"

#include <mutex>
#include <set>

// Redirects are followed here rather than by the library, so that each hop
// can be checked (https never leads back to http, a loop is told from a long
// chain) and a broken download can be resumed on the last address.

namespace {

const int kMaxRedirects = 10;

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

// What a request that ended without a usable answer means, before its body
// began or after.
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
    CurlRequest::TrustForTesting(pemFile);
}

HttpSession::HttpSession() : m_request(std::make_unique<CurlRequest>()) {}

HttpSession::~HttpSession() = default;

void HttpSession::Abort()
{
    m_request->Abort();
}

bool HttpSession::IsAborted() const
{
    return m_request->IsAborted();
}

TransferResult HttpSession::Get(const wxString& url, BodySink& sink, std::uint64_t maxBytes, int resumes)
{
    TransferResult result;
    result.url = url;
    auto fail = [&](TransferError error) {
        result.error = error;
        return result;
    };
    if (m_request->IsAborted())
        return fail(TransferError::Aborted);
    if (!IsFetchableUrl(url))
        return fail(TransferError::BadUrl);
    if (!m_request->Usable())
        return fail(TransferError::NoAnswer);

    std::string current = EncodeUrlForRequest(url).ToStdString();
    std::set<std::string> visited = {current};
    int hops = 0;
    std::uint64_t have = 0;  // bytes of the document the sink holds
    bool resuming = false;
    for (;;) {
        const CurlAnswer answer = m_request->Get(current, sink, maxBytes, have, resuming);
        have = answer.received;
        result.status = answer.status;
        if (answer.stopped)
            return fail(TransferError::Aborted);
        if (answer.foreign)
            return fail(TransferError::ForeignServer);
        if (answer.tooLarge)
            return fail(TransferError::TooLarge);
        // A part that does not continue the body, a refused range (416) or
        // any other error while resuming leaves the body broken as it was.
        if (answer.rangeRefused)
            return fail(resuming ? TransferError::CutShort : TransferError::BadAnswer);

        if (answer.headEnded && answer.status >= 300 && answer.status <= 399) {
            if (!IsRedirect(answer.status))
                return fail(TransferError::Status);
            const std::string scheme = SchemeOf(answer.redirect), from = SchemeOf(current);
            if (!IsWebScheme(scheme) || (from == "https" && scheme == "http"))
                return fail(TransferError::RedirectRefused);
            if (++hops > kMaxRedirects)
                return fail(TransferError::TooManyRedirects);
            if (!visited.insert(answer.redirect).second)
                return fail(TransferError::RedirectLoop);
            current = answer.redirect;
            result.url = wxString::FromUTF8(current.c_str());
            continue;
        }
        if (answer.headEnded && answer.status >= 400)
            return fail(resuming ? TransferError::CutShort : TransferError::Status);
        if (answer.code == CURLE_OK)
            return answer.bodyBegan ? result : fail(TransferError::BadAnswer);

        const TransferError error = Classify(answer.code, answer.bodyBegan);
        if (answer.bodyBegan && error == TransferError::CutShort && resumes > 0) {
            --resumes;
            resuming = true;
            continue;
        }
        return fail(error);
    }
}
