/*
 * Fills a local HTTP server with a catalogue whose pages, playlists and files may be faulty, and
 * notes what loading or searching should give in each case. The constructor makes the entries
 * first and then the searches, whose result pages link to them. MakeEntry draws one fault for each
 * of an entry's three documents and folds their effects into one outcome; ServeSearch does the
 * same over the pages of a search. The choices are drawn from m_random in sequence, so adding or
 * moving a draw changes the ones after it for the same seed.
 */
#include "support/FaultyCatalogue.h"

#include <algorithm>

namespace {

// What one document does to the load that asks for it.
// Either: the load may finish (holding exactly what the entry says) or
// fail, as the user's own steps decide.
enum class Effect { Pass, Fail, Stall, Either };

// Whether a result page can be read: whole (at last), never, or it depends
// (where a cut falls, whether a user waits).
enum class Read { Whole, Never, Unsure };

// Decoys that come before the real entry in a playlist: other titles, paths
// that name no title.
const char* const kDecoys =
    "<track title=\"Jingle\" path=\"jingles/j1.mp3\"/>\n"
    "<track title=\"Publicité\" path=\"ads/a.mp3\"/>\n";

// The index keeps titles distinct, which Find needs because it returns the first match: 3 gives
// "Chanson 3" and 4 gives "Été 4".
std::string Title(int index)
{
    // Accents on some: they travel through the pages and the playlist.
    switch (index % 3) {
    case 0: return "Chanson " + std::to_string(index);
    case 1: return u8"Été " + std::to_string(index);
    default: return u8"Crème brûlée n°" + std::to_string(index);
    }
}

}  // namespace

FaultyCatalogue::FaultyCatalogue(unsigned seed, int entries, const std::vector<std::string>& songs, int searches,
                                 int perSearch)
    : m_random(seed)
{
    for (int i = 0; i < entries; ++i)
        MakeEntry(i, songs);
    // Comes after the entries, because a result page picks its links from m_entries by position.
    for (int n = 0; n < searches; ++n)
        ServeSearch(n, perSearch);
}

const CatalogueEntry* FaultyCatalogue::Find(const std::string& title) const
{
    // The result points into m_entries and is null for an unknown title.
    for (const CatalogueEntry& entry : m_entries)
        if (entry.title == title)
            return &entry;
    return nullptr;
}

std::string FaultyCatalogue::Keywords(int n)
{
    // ServeSearch builds its paths from the normalised form, so the two spellings must change
    // together.
    return "Soak " + std::to_string(n);  // "soak_<n>" once normalised
}

// Picks an index with a chance in proportion to its weight. With {40, 8, 5} the pick lies in 0 to
// 52; a pick of 45 passes the 40, leaves 5, and falls under the 8, so the result is 1. The weights
// must add up to at least 1, or the range would be empty.
int FaultyCatalogue::Draw(std::initializer_list<int> weights)
{
    int total = 0;
    for (int w : weights)
        total += w;
    int pick = std::uniform_int_distribution<int>(0, total - 1)(m_random);
    int index = 0;
    for (int w : weights) {
        if (pick < w)
            return index;
        pick -= w;
        ++index;
    }
    return index - 1;
}

// Both ends can come up, and low must not exceed high.
int FaultyCatalogue::Between(int low, int high)
{
    return std::uniform_int_distribution<int>(low, high)(m_random);
}

// At least one byte long, so a garbage body is never the same case as an empty one.
std::string FaultyCatalogue::Garbage(std::size_t maxSize)
{
    std::string bytes(static_cast<std::size_t>(Between(1, static_cast<int>(maxSize))), '\0');
    for (char& c : bytes)
        c = static_cast<char>(Between(0, 255));
    return bytes;
}

void FaultyCatalogue::Drip(TestResponse& response, int minBytes, int maxBytes, int maxIntervalMs)
{
    response.dripBytes = static_cast<std::size_t>(Between(minBytes, maxBytes));
    response.dripIntervalMs = Between(1, maxIntervalMs);
}

void FaultyCatalogue::Late(TestResponse& response)
{
    response.silenceBeforeHeadersMs = Between(20, 400);
}

// A negative silence stands for one without end, where Late draws 20 to 400 ms. An entry with this
// fault is therefore marked as stalling, not as merely slow.
void FaultyCatalogue::StallHeaders(TestResponse& response)
{
    response.silenceBeforeHeadersMs = -1;
}

// At least the last byte is always missing: a body of 1000 bytes is cut after 0 to 999. The body
// must not be empty, as the range would then run from 0 to -1.
void FaultyCatalogue::CutShort(TestResponse& response, std::size_t bodySize)
{
    response.closeAfterBytes = Between(0, static_cast<int>(bodySize) - 1);
}

// Stops at a point drawn as in CutShort, but the connection stays open, so the client sees silence
// instead of an end.
void FaultyCatalogue::StallBody(TestResponse& response, std::size_t bodySize)
{
    CutShort(response, bodySize);
    response.stallInsteadOfClose = true;
}

// The body itself is sent whole, yet the client is promised at least one byte more than will come,
// so the load counts as failed.
void FaultyCatalogue::LengthTooLong(TestResponse& response, std::size_t bodySize, int maxExtra)
{
    response.announcedLength = static_cast<long long>(bodySize) + Between(1, maxExtra);
}

// Builds the documents in the reverse of the order a load reads them, since each one names the
// next: the page holds the playlist's base address, and the playlist holds the file's path. The
// fault names double as switches further down, so renaming one means changing the comparisons too.
void FaultyCatalogue::MakeEntry(int index, const std::vector<std::string>& songs)
{
    CatalogueEntry entry;
    // Index 7 becomes "1007", served as /open/1007 and under /radio/1007/.
    entry.id = std::to_string(1000 + index);
    entry.title = Title(index);
    const std::string radio = "/radio/" + entry.id + "/";
    std::vector<Effect> effects;

    // The file first: the playlist must name where it is served.
    std::string filePath = "song_" + entry.id + ".mp3";  // relative to the base URL
    std::string fileUrlPath = radio + filePath;
    TestResponse file;
    file.contentType = "audio/mpeg";
    // Songs are handed out in rotation: with three songs, entry 4 gets songs[1].
    std::string body = songs.empty() ? Garbage(4096) : songs[static_cast<std::size_t>(index) % songs.size()];
    std::string kept = body;  // what a finished load holds
    Effect fileEffect = Effect::Pass;
    std::string fileFault;
    std::vector<TestResponse> fileTurns;  // answers that change from one request to the next
    // The weights stand in the order of the cases, the last one for default, and add up to 107, so
    // a file is plain "ok" 40 times in 107. A new case needs its weight at the matching position,
    // or the ones after it shift.
    switch (Draw({40, 8, 5, 6, 6, 4, 6, 5, 4, 3, 3, 2, 2, 2, 2, 4, 5})) {
    case 0: fileFault = "ok"; break;
    case 1: fileFault = "drip"; Drip(file, 128, 2048, 8); break;
    case 2: fileFault = "late"; Late(file); break;
    // Without a length the end of the connection marks the end of the body, so the file still
    // arrives whole and the load passes.
    case 3: fileFault = "no-length"; file.sendLength = false; break;
    // Still a pass: the outcome is about the bytes arriving, not about whether they can be played.
    case 4: fileFault = "garbage"; body = kept = Garbage(60000); break;
    case 5:
        fileFault = "refused";
        // From here filePath is a full URL on a closed port, so the file is not served and the
        // playlist step must not replace the path.
        filePath = TestHttpServer::ClosedUrl("/files/" + entry.id + ".mp3");
        fileEffect = Effect::Fail;
        break;
    case 6: fileFault = "status"; file.status = Between(0, 1) ? 404 : 403; fileEffect = Effect::Fail; break;
    case 7: fileFault = "short-with-length"; CutShort(file, body.size()); fileEffect = Effect::Fail; break;
    case 8:
        fileFault = "short-without-length";
        file.sendLength = false;
        // With no length announced, a cut looks like a normal end. The load finishes with what
        // came, so a cut after 1000 bytes makes kept the first 1000; the full size may be drawn
        // too.
        file.closeAfterBytes = Between(0, static_cast<int>(body.size()));
        kept = body.substr(0, static_cast<std::size_t>(file.closeAfterBytes));
        break;
    case 9: fileFault = "length-too-long"; LengthTooLong(file, body.size(), 5000); fileEffect = Effect::Fail; break;
    case 10:
        fileFault = "length-too-short";
        // The client stops at the announced length, so only that many bytes are kept although the
        // whole body is there.
        file.announcedLength = Between(1, static_cast<int>(body.size()));
        kept = body.substr(0, static_cast<std::size_t>(file.announcedLength));
        break;
    case 11: fileFault = "empty"; body = kept = ""; break;
    case 12: fileFault = "stall-headers"; StallHeaders(file); fileEffect = Effect::Stall; break;
    case 13: fileFault = "stall-body"; StallBody(file, body.size()); fileEffect = Effect::Stall; break;
    case 14:
        fileFault = "drip-no-length";
        file.sendLength = false;
        Drip(file, 256, 4096, 5);
        break;
    case 15: {
        // Breaks off, and another file stands there when it is asked again:
        // the load holds the new file whole, or fails when the bytes that
        // differ were played already; never the two spliced.
        fileFault = "changed";
        std::string other = body;
        // Changes every 97th byte from a random start: in 300 bytes from 50, those at 50, 147 and
        // 244. The start lies inside the body, so at least one byte differs, and XOR with a
        // nonzero value always changes it. The size stays equal, so length alone cannot reveal the
        // swap.
        for (std::size_t at = static_cast<std::size_t>(Between(0, static_cast<int>(other.size()) - 1)); at < other.size();
             at += 97)
            other[at] = static_cast<char>(other[at] ^ 0x5A);
        // Both answers are copied from file before its own body is set; only the first is cut, and
        // the second carries the changed bytes that a finished load must hold.
        TestResponse first = file;
        first.Body(body);
        first.honourRanges = true;
        CutShort(first, body.size());
        TestResponse then = file;
        then.Body(other);
        then.honourRanges = true;
        fileTurns = {first, then};
        kept = other;
        fileEffect = Effect::Either;
        break;
    }
    default:
        // Breaks off once (closed or reset); the load goes on from there,
        // or takes the whole file again from a server that ignores ranges.
        fileFault = "broken-once";
        CutShort(file, body.size());
        // Limits the cut to one answer, which is why the effect stays Pass and kept stays the
        // whole body.
        file.faultyAnswers = 1;
        file.resetInsteadOfClose = Between(0, 1) == 1;
        file.honourRanges = Between(0, 1) == 1;
        break;
    }
    file.Body(body);
    // Shared because the "absolute" playlist serves the same file, with the same fault, at a
    // second path.
    const auto serveFile = [&](const std::string& path) {
        if (fileTurns.empty())
            m_server.Serve(path, file);
        else
            m_server.ServeInTurn(path, fileTurns);
    };
    if (fileFault != "refused")
        serveFile(fileUrlPath);

    // The playlist document.
    std::string base = Url(radio);
    TestResponse playlist;
    playlist.contentType = "text/xml";
    std::string pathText = filePath;
    Effect playlistEffect = Effect::Pass;
    std::string playlistFault;
    // Several cases only name their fault here. Those that change the text or depend on its size
    // are applied below, once the document exists.
    switch (Draw({55, 8, 6, 5, 4, 4, 3, 3, 2, 2, 3, 2, 2, 1, 1})) {
    case 0: playlistFault = "ok"; break;
    case 1:
        playlistFault = "absolute";
        // A refused file already has a full URL in pathText. Serving it here would let the load
        // succeed while fileEffect says it fails.
        if (fileFault != "refused") {
            serveFile("/files/" + entry.id + ".mp3");
            pathText = Url("/files/" + entry.id + ".mp3");
        }
        break;
    case 2: playlistFault = "drip"; Drip(playlist, 16, 256, 10); break;
    case 3: playlistFault = "late"; Late(playlist); break;
    case 4: playlistFault = "refused"; base = TestHttpServer::ClosedUrl(radio); playlistEffect = Effect::Fail; break;
    case 5: playlistFault = "status"; playlist.status = 500; playlistEffect = Effect::Fail; break;
    case 6: playlistFault = "garbage"; playlistEffect = Effect::Fail; break;
    case 7: playlistFault = "no-match"; playlistEffect = Effect::Fail; break;
    case 8: playlistFault = "no-path"; playlistEffect = Effect::Fail; break;
    case 9: playlistFault = "empty-path"; pathText.clear(); playlistEffect = Effect::Fail; break;
    case 10: playlistFault = "short-with-length"; playlistEffect = Effect::Fail; break;
    case 11: playlistFault = "short-without-length"; playlistEffect = Effect::Fail; break;
    case 12: playlistFault = "length-too-long"; playlistEffect = Effect::Fail; break;
    case 13: playlistFault = "stall-headers"; StallHeaders(playlist); playlistEffect = Effect::Stall; break;
    default: playlistFault = "stall-body"; playlistEffect = Effect::Stall; break;
    }
    std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<playlist>\n" + std::string(kDecoys);
    // The wrong title begins with the right one, so a lookup that accepts partial matches would be
    // caught.
    if (playlistFault == "no-match")
        document += "<track title=\"" + entry.title + " (live)\" path=\"live/" + entry.id + ".mp3\"/>\n";
    else if (playlistFault == "no-path")
        document += "<track title=\"" + entry.title + "\"/>\n";
    else
        document += "<track title=\"" + entry.title + "\" path=\"" + pathText + "\"/>\n";
    document += "</playlist>\n";
    if (playlistFault == "garbage")
        document = Garbage(3000);
    // The cuts and false lengths are drawn from the document's size, so they must follow the last
    // change to it, including its replacement by garbage.
    if (playlistFault == "short-with-length")
        CutShort(playlist, document.size());
    if (playlistFault == "stall-body")
        StallBody(playlist, document.size());
    if (playlistFault == "short-without-length") {
        // Cut inside the path: what is left names no file that exists.
        const std::size_t pathAt = document.rfind("path=\"") + 6;
        playlist.sendLength = false;
        playlist.closeAfterBytes = Between(static_cast<int>(pathAt), static_cast<int>(pathAt + pathText.size()) - 1);
    }
    if (playlistFault == "length-too-long")
        LengthTooLong(playlist, document.size(), 500);
    playlist.Body(document);
    if (playlistFault != "refused")
        m_server.Serve(radio + "sounds/playlist.php", playlist);

    // The entry page.
    TestResponse page;
    Effect pageEffect = Effect::Pass;
    std::string pageFault;
    // The page is split right after the base address, so the faults below can leave out or cut the
    // marker that ends it.
    const std::string start = "<html><head><title>" + entry.title + "</title></head><body>\n<h1>" + entry.title +
                              "</h1>\n<a href=\"javascript:openRadio('" + base;
    const std::string end = "?autoplay=')\">" + std::string(u8"Écouter") + "</a>\n</body></html>\n";
    std::string html = start + end;
    switch (Draw({60, 8, 6, 8, 4, 3, 3, 3, 2, 2, 1})) {
    case 0: pageFault = "ok"; break;
    case 1: pageFault = "drip"; Drip(page, 8, 128, 10); break;
    case 2: pageFault = "late"; Late(page); break;
    case 3: pageFault = "status"; page.status = Between(0, 1) ? 404 : 500; pageEffect = Effect::Fail; break;
    case 4: pageFault = "garbage"; html = Garbage(2000); pageEffect = Effect::Fail; break;
    case 5: pageFault = "no-end-marker"; html = start + "\">x</a></body></html>"; pageEffect = Effect::Fail; break;
    case 6: pageFault = "short-with-length"; CutShort(page, html.size()); pageEffect = Effect::Fail; break;
    case 7:
        pageFault = "short-without-length";  // cut before the end marker is complete
        page.sendLength = false;
        // The marker ?autoplay=') has 12 characters; at most 11 of them get through, so the
        // address is never properly ended.
        page.closeAfterBytes = Between(0, static_cast<int>(start.size() + 11));
        pageEffect = Effect::Fail;
        break;
    case 8: pageFault = "length-too-long"; LengthTooLong(page, html.size(), 500); pageEffect = Effect::Fail; break;
    case 9: pageFault = "stall-headers"; StallHeaders(page); pageEffect = Effect::Stall; break;
    default: pageFault = "stall-body"; StallBody(page, html.size()); pageEffect = Effect::Stall; break;
    }
    page.Body(html);
    m_server.Serve("/open/" + entry.id, page);

    // The first document that does not pass decides.
    entry.outcome = CatalogueEntry::Outcome::Finished;
    // Runs in the order a load reads the documents. A page that passes, a playlist that stalls and
    // a file that fails give Stalls, because the file is never reached. Either does not end the
    // loop, but it can come only from the file, which is last, so nothing overrides it.
    for (Effect effect : {pageEffect, playlistEffect, fileEffect}) {
        if (effect == Effect::Fail) {
            entry.outcome = CatalogueEntry::Outcome::Failed;
            break;
        }
        if (effect == Effect::Stall) {
            entry.outcome = CatalogueEntry::Outcome::Stalls;
            break;
        }
        if (effect == Effect::Either)
            entry.outcome = CatalogueEntry::Outcome::FinishedOrFailed;
    }
    // For the other outcomes bytes stays empty. An "empty" file also finishes with no bytes, so a
    // test has to go by outcome, not by size.
    if (entry.outcome == CatalogueEntry::Outcome::Finished || entry.outcome == CatalogueEntry::Outcome::FinishedOrFailed)
        entry.bytes = kept;
    entry.faults = "page " + pageFault + ", playlist " + playlistFault + ", file " + fileFault;
    m_entries.push_back(entry);
}

// Serves one search in pages of 50, each at a path that holds its first index. With perSearch 120
// these are /search/0/, /search/50/ and /search/100/, listing 50, 50 and 20 entries.
void FaultyCatalogue::ServeSearch(int n, int perSearch)
{
    const std::string keywords = "soak_" + std::to_string(n);
    const int count = static_cast<int>(m_entries.size());
    CatalogueSearch search;
    search.outcome = CatalogueSearch::Outcome::Complete;
    for (int first = 0; first < perSearch; first += 50) {
        const int last = std::min(first + 50, perSearch);
        std::string html = "<html><body><table>\n";
        for (int i = first; i < last && count > 0; ++i) {
            // Wraps around the entries: with 100 of them and 60 a search, search 1 lists 60 to 99
            // and then 0 to 19. The count > 0 test in the loop keeps an empty catalogue from
            // dividing by zero.
            const CatalogueEntry& entry = m_entries[static_cast<std::size_t>((n * perSearch + i) % count)];
            html += "<tr><td><a href=\"/open/" + entry.id + "\">" + entry.title + "</a></td></tr>\n";
        }
        // A sponsored link that the program skips.
        html += "<tr><td><a href=\"/open/ad\" onClick=\"track()\">Publicité</a></td></tr>\n";
        html += "</table><div class=\"pager\">";
        // Only a page with more to follow has Next as a link; on the last one it is plain text.
        html += last == perSearch ? "<span>Next</div>" : "<a href=\"#\">Next</a></div>";
        html += "</body></html>\n";

        // Later pages may also fail once, or every time, as a catalogue
        // that breaks down in the middle of a search.
        const std::initializer_list<int> firstPage = {60, 8, 6, 6, 5, 5, 5, 3};
        // Repeats the first eight weights so that cases 0 to 7 mean the same on each page. The
        // four added ones reach cases 8 and up, which the first page can therefore never draw.
        const std::initializer_list<int> laterPage = {60, 8, 6, 6, 5, 5, 5, 3, 8, 4, 3, 3};
        const std::string path = "/search/" + std::to_string(first) + "/" + keywords;
        TestResponse page;
        Read read = Read::Whole;
        std::string fault;
        std::vector<TestResponse> inTurn;  // when the page fails once
        switch (Draw(first == 0 ? firstPage : laterPage)) {
        case 0: fault = "ok"; break;
        case 1: fault = "drip"; Drip(page, 64, 1024, 10); break;
        case 2: fault = "late"; Late(page); break;
        case 3: fault = "status"; page.status = 404; read = Read::Never; break;
        case 4:
            // Binary for sure: its first byte is no letter of a page.
            fault = "garbage";
            html = "\x01" + Garbage(5000);
            read = Read::Never;
            break;
        case 5: fault = "short-with-length"; CutShort(page, html.size()); read = Read::Never; break;
        case 6:
            // A page cut where it ends: what is left may list some entries.
            fault = "short-without-length";
            page.sendLength = false;
            CutShort(page, html.size());
            read = Read::Unsure;
            break;
        case 7: fault = "stall-headers"; StallHeaders(page); read = Read::Unsure; break;  // a cancel ends this search first
        case 8: {
            fault = "fails-once";
            TestResponse bad;
            switch (Between(0, 2)) {
            case 0: bad.status = 500; break;
            case 1: bad.Body(html); bad.closeAfterBytes = 0; bad.resetInsteadOfClose = true; break;
            default: break;  // an empty body
            }
            // A second request gets the whole page, so read stays Whole and the search can still
            // be complete.
            inTurn = {bad, TestResponse().Body(html)};
            break;
        }
        case 9: fault = "reset"; page.closeAfterBytes = 0; page.resetInsteadOfClose = true; read = Read::Never; break;
        // Cleared before the body is set below, so the answer arrives in good order but with
        // nothing in it.
        case 10: fault = "empty"; html.clear(); read = Read::Never; break;
        default: fault = "unavailable"; page.status = 503; read = Read::Never; break;
        }
        page.Body(html);
        if (inTurn.empty())
            m_server.Serve(path, page);
        else
            m_server.ServeInTurn(path, inTurn);

        // Reads, for example, "page 1 ok, page 2 drip".
        search.faults += (first == 0 ? "page 1 " : ", page " + std::to_string(first / 50 + 1) + " ") + fault;
        // Placed after the page is served and its fault noted, so pages beyond the deciding one
        // still exist for a client that asks.
        if (search.outcome != CatalogueSearch::Outcome::Complete)
            continue;  // decided by a page before
        // The first page's failure is told as "nothing found"; a later
        // page's makes the search incomplete.
        if (first == 0 ? read != Read::Whole : read == Read::Unsure) {
            search.outcome = CatalogueSearch::Outcome::Unknown;
        } else if (read == Read::Never) {
            search.outcome = CatalogueSearch::Outcome::Incomplete;
            search.unreadPage = first / 50 + 1;
        }
    }
    // Searches are added in rising n, so position n here belongs to Keywords(n).
    m_searches.push_back(search);
}
