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

TransferResult HttpSession::Get(const wxString& url, BodySink& sink, std::uint64_t maxBytes, int resumes,
                                const ResumeFrom* from)
{
    TransferResult result;
    result.url = url;
    // The version of the document the sink holds, its size, and how many of
    // its first bytes it holds.
    Validators version;
    std::uint64_t versionTotal = 0, held = 0;
    if (from) {
        version = from->validators;
        versionTotal = from->total;
        held = from->offset;
    }
    auto end = [&](TransferError error) {
        result.error = error;
        result.validators = version;
        result.total = versionTotal;
        result.held = held;
        return result;
    };
    if (m_aborted)
        return end(TransferError::Aborted);
    if (!m_transport)
        return end(TransferError::NoAnswer);
    if (!IsFetchableUrl(m_library, url))
        return end(TransferError::BadUrl);

    std::string current = EncodeUrlForRequest(url).ToStdString();
    std::set<std::string> visited = {current};
    int hops = 0;
    HttpRequest request;
    request.maxBytes = maxBytes;
    // Asks for the bytes after those held when a validator can vouch that
    // they continue them; else for the whole document.
    auto askFromHeld = [&] {
        request.asRange = version.Any() && held > 0 && (versionTotal == 0 || held < versionTotal);
        request.from = request.asRange ? held : 0;
    };
    if (from)
        askFromHeld();
    for (;;) {
        request.url = current;
        request.unixSocket = UnixSocketForUrl(current);
        request.heldVersion = version;
        request.heldTotal = versionTotal;
        const HttpAnswer answer = m_transport->Get(request, sink);
        result.status = answer.status;
        result.retryAfter = answer.retryAfter;
        if (answer.bodyBegan) {
            if (answer.status != 206) {
                // A whole body: the version the sink holds from now on.
                version = answer.validators;
                versionTotal = answer.total;
            } else if (versionTotal == 0) {
                versionTotal = answer.total;
            }
            held = answer.received;
        }
        if (answer.stopped)
            return end(TransferError::Aborted);
        if (answer.foreign)
            return end(TransferError::ForeignServer);
        if (answer.tooLarge)
            return end(TransferError::TooLarge);
        if (answer.otherVersion) {
            // The document changed since the bytes held were sent. Only a
            // range meets this, and the next request is none: no loop.
            request.asRange = false;
            request.from = 0;
            continue;
        }
        // A part that does not continue the body, a refused range (416) or
        // any other error while resuming leaves the body broken as it was.
        if (answer.rangeRefused)
            return end(request.asRange ? TransferError::CutShort : TransferError::BadAnswer);

        if (answer.headEnded && answer.status >= 300 && answer.status <= 399) {
            if (!IsRedirect(answer.status))
                return end(TransferError::Status);
            const std::string scheme = m_library.SchemeOf(answer.redirect), was = m_library.SchemeOf(current);
            if (!IsWebScheme(scheme) || (was == "https" && scheme == "http"))
                return end(TransferError::RedirectRefused);
            if (++hops > kMaxRedirects)
                return end(TransferError::TooManyRedirects);
            if (!visited.insert(answer.redirect).second)
                return end(TransferError::RedirectLoop);
            current = answer.redirect;
            result.url = wxString::FromUTF8(current.c_str());
            continue;
        }
        if (answer.headEnded && answer.status >= 400)
            return end(request.asRange ? TransferError::CutShort : TransferError::Status);
        if (answer.error == TransferError::None) {
            if (!answer.bodyBegan)
                return end(TransferError::BadAnswer);
            if (versionTotal == 0)
                versionTotal = held;  // ended whole: now its size is known
            return end(TransferError::None);
        }

        if (answer.bodyBegan && answer.error == TransferError::CutShort && resumes > 0) {
            --resumes;
            askFromHeld();
            continue;
        }
        // Nothing where the bundled catalogue serves: it may be started again.
        if (answer.error == TransferError::Unreachable && !request.unixSocket.empty() &&
            ReportUnixSocketRefused(request.unixSocket))
            return end(TransferError::CatalogueNotStarted);
        return end(answer.error);
    }
}
