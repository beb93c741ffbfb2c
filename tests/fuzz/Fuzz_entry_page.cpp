// What a loader reads from the service: the entry page's base URL, the
// playlist entry that matches a title, and the file URL they make. The first
// line of the input is the song's title, the rest is the page (used both as
// entry page and as playlist document).
#include "FuzzInput.h"
#include "catalogue/EntryPage.h"
#include "model/FormatSize.h"
#include "net/HttpSession.h"
#include "net/ModuleHttpLibrary.h"

#include <wx/init.h>

#include <cmath>
#include <cstring>

namespace {

// The rule for choosing an entry, read word for word: cut the text up to
// each title, take the title and the path, compare. Quadratic, so only for
// the small inputs of a fuzz run; the program's version must agree with it.
EntryChoice PlainChoice(const wxString& playlist, const wxString& title, wxString& path)
{
    wxString text = playlist;
    path.clear();
    for (;;) {
        const size_t titleStart = text.find("title=\"");
        if (titleStart == wxString::npos)
            break;
        text.erase(0, titleStart + 7);
        const wxString entryTitle = text.substr(0, text.find('"'));
        const size_t pathStart = text.find("path=\"");
        if (pathStart == wxString::npos)
            return EntryChoice::NoPath;
        const size_t first = pathStart + 6;
        const size_t pathEnd = text.find("\"/>");
        const bool bounded = pathEnd != wxString::npos && pathEnd >= first;
        const wxString entryPath = bounded ? text.substr(first, pathEnd - first) : text.substr(first);
        if (pathEnd != wxString::npos)
            text.erase(0, pathEnd + 1);
        if (entryTitle == title || entryPath.find(title) != wxString::npos) {
            path = entryPath;
            break;
        }
    }
    return path.empty() ? EntryChoice::NotFound : EntryChoice::Chosen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static wxInitializer toolkit;  // the URL class needs the base library
    wxString title, page;
    SplitFirstLine(TextOf(data, size), title, page);

    wxString base;
    if (ExtractBaseUrl(page, base))
        FUZZ_CHECK(IsPieceOf(base, page));
    else
        FUZZ_CHECK(base.empty());

    wxString path, plainPath;
    const EntryChoice choice = ChoosePlaylistEntry(page, title, path);
    FUZZ_CHECK(choice == PlainChoice(page, title, plainPath));
    FUZZ_CHECK(path == plainPath);
    if (choice == EntryChoice::Chosen) {
        FUZZ_CHECK(!path.empty());
        FUZZ_CHECK(IsPieceOf(path, page));
        FUZZ_CHECK(title.empty() || path.find(title) != wxString::npos || page.find("title=\"" + title + "\"") != wxString::npos);
    } else {
        FUZZ_CHECK(path.empty());
    }

    const wxString fileUrl = MakeFileUrl(base, path);
    FUZZ_CHECK(fileUrl == path || fileUrl == base + path);
    (void)IsFetchableUrl(ModuleHttpLibrary(), fileUrl);

    // Speeds as a download measures them: never negative, always finite.
    if (size >= sizeof(float)) {
        float speed;
        std::memcpy(&speed, data, sizeof speed);
        if (std::isfinite(speed) && speed >= 0.0f && speed < 1e30f)
            FUZZ_CHECK(FormatSpeed(speed).EndsWith("/sec."));
    }
    return 0;
}
