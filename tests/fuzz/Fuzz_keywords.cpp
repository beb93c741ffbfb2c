// Typed keywords to the request that goes out: normalisation, the search
// URL, the escaping every request goes through and the URL check before it.
#include "FuzzInput.h"
#include "catalogue/SearchText.h"
#include "net/HttpSession.h"
#include "net/ModuleHttpLibrary.h"
#include "net/UrlEncoding.h"

#include <wx/init.h>

namespace {

const wxString kAllowed = L"abcdefghijklmnopqrstuvwxyz0123456789àâäçèéêëîïôùû_";

bool IsRequestText(const wxString& url)
{
    for (wxUniChar c : url)
        if (c.GetValue() <= 0x20 || c.GetValue() >= 0x7F)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static wxInitializer toolkit;  // the URL class needs the base library
    const wxString typed = TextOf(data, size);

    const wxString keywords = NormalizeKeywords(typed);
    FUZZ_CHECK(keywords.length() == typed.length());
    for (wxUniChar c : keywords)
        FUZZ_CHECK(kAllowed.Find(c) != wxNOT_FOUND);

    // Whatever was typed, every page of the search is a request that parses.
    const int start = size > 0 ? 50 * data[0] : 0;
    const wxString request = EncodeUrlForRequest(BuildSearchUrl(start, keywords));
    FUZZ_CHECK(IsRequestText(request));
    FUZZ_CHECK(IsFetchableUrl(ModuleHttpLibrary(), request));

    // Any text of a service page used as a URL is escaped into plain ASCII;
    // the URL check may refuse it, but must not break on it.
    const wxString escaped = EncodeUrlForRequest(typed);
    FUZZ_CHECK(IsRequestText(escaped));
    (void)IsFetchableUrl(ModuleHttpLibrary(), typed);
    return 0;
}
