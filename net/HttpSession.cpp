#include "net/HttpSession.h"

#include "net/HttpLibrary.h"
#include "net/UnixSocketRoute.h"
#include "net/UrlEncoding.h"

#include <set>

// Redirects are followed here rather than by the library, so that each hop
// can be checked (https never leads back to http, a loop is told from a long
// chain) and a broken download can be resumed on the last address.

namespace {

const int kMaxRedirects = 10;

bool IsWebScheme(const std::string& scheme)
{
    return scheme == "http" || scheme == "https";
}

bool IsRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

bool IsFetchableUrl(const HttpLibrary& library, const wxString& url)
{
    return IsWebScheme(library.SchemeOf(EncodeUrlForRequest(url).ToStdString()));
}

HttpSession::HttpSession(HttpLibrary& library) : m_library(library), m_transport(library.NewTransport()) {}

HttpSession::~HttpSession() = default;

void HttpSession::Abort()
{
    m_aborted = true;
    if (m_transport)
        m_transport->Abort();
}

TransferResult HttpSession::Get(const wxString& url, BodySink& sink, std::uint64_t maxBytes, int resumes)
{
    TransferResult result;
    result.url = url;
    auto fail = [&](TransferError error) {
        result.error = error;
        return result;
    };
    if (m_aborted)
        return fail(TransferError::Aborted);
    if (!m_transport)
        return fail(TransferError::NoAnswer);
    if (!IsFetchableUrl(m_library, url))
        return fail(TransferError::BadUrl);

    std::string current = EncodeUrlForRequest(url).ToStdString();
    std::set<std::string> visited = {current};
    int hops = 0;
    HttpRequest request;
    request.maxBytes = maxBytes;
    for (;;) {
        request.url = current;
        request.unixSocket = UnixSocketForUrl(current);
        const HttpAnswer answer = m_transport->Get(request, sink);
        request.from = answer.received;  // bytes of the document the sink holds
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
            return fail(request.asRange ? TransferError::CutShort : TransferError::BadAnswer);

        if (answer.headEnded && answer.status >= 300 && answer.status <= 399) {
            if (!IsRedirect(answer.status))
                return fail(TransferError::Status);
            const std::string scheme = m_library.SchemeOf(answer.redirect), from = m_library.SchemeOf(current);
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
            return fail(request.asRange ? TransferError::CutShort : TransferError::Status);
        if (answer.error == TransferError::None)
            return answer.bodyBegan ? result : fail(TransferError::BadAnswer);

        if (answer.bodyBegan && answer.error == TransferError::CutShort && resumes > 0) {
            --resumes;
            request.asRange = true;
            continue;
        }
        return fail(answer.error);
    }
}
