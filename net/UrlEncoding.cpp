/*
 * Rewrites a URL character by character, as one escaped byte, as escaped UTF-8 or unchanged. The
 * result holds only printable ASCII and '%' passes through, so encoding it a second time changes
 * nothing.
 */
#include "net/UrlEncoding.h"

namespace {

void AppendEscape(wxString& out, unsigned byte)
{
    static const char hex[] = "0123456789abcdef";
    out += '%';
    out += hex[(byte >> 4) & 0xF];
    out += hex[byte & 0xF];
}

void AppendUtf8Escapes(wxString& out, wxUint32 code)
{
    // U+20AC takes the middle branch: 0xE0 | 2, 0x80 | 0x02, then the shared last byte 0x80 |
    // 0x2C, giving "%e2%82%ac".
    if (code < 0x800) {
        AppendEscape(out, 0xC0 | (code >> 6));
    } else if (code < 0x10000) {
        AppendEscape(out, 0xE0 | (code >> 12));
        AppendEscape(out, 0x80 | ((code >> 6) & 0x3F));
    } else {
        AppendEscape(out, 0xF0 | (code >> 18));
        AppendEscape(out, 0x80 | ((code >> 12) & 0x3F));
        AppendEscape(out, 0x80 | ((code >> 6) & 0x3F));
    }
    AppendEscape(out, 0x80 | (code & 0x3F));
}

}  // namespace

wxString EncodeUrlForRequest(const wxString& url)
{
    wxString out;
    out.reserve(url.length());
    for (wxString::const_iterator it = url.begin(); it != url.end(); ++it) {
        const wxUint32 code = static_cast<wxUint32>((*it).GetValue());
        // The test against 0x10FFFF must precede the one against 0xFF, or an out-of-range code
        // would reach the four-byte form.
        if (code <= 0x20 || code == 0x7F || (code >= 0x80 && code <= 0xFF))
            AppendEscape(out, code);
        else if (code > 0x10FFFF)
            AppendUtf8Escapes(out, 0xFFFD);  // not a character: the replacement one
        else if (code > 0xFF)
            AppendUtf8Escapes(out, code);
        else
            out += *it;
    }
    return out;
}
