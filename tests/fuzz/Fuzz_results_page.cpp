// A result page and typed keywords, from arbitrary bytes.
#include "catalogue/SearchText.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const wxString text = wxString::FromUTF8(reinterpret_cast<const char*>(data), size);
    const wxString page = text.empty() ? wxString(reinterpret_cast<const char*>(data), wxConvISO8859_1, size) : text;

    for (const ResultEntry& entry : ScrapeResultsPage(page)) {
        // Every piece is text of the page itself.
        if (entry.entryId.length() > page.length() || entry.title.length() > page.length())
            __builtin_trap();
    }
    IsLastResultsPage(page);
    const wxString keywords = NormalizeKeywords(page.Left(200));
    if (keywords.length() != page.Left(200).length())
        __builtin_trap();
    BuildSearchUrl(int(size), keywords);
    return 0;
}
