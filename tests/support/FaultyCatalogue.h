#pragma once
// A made-up Sonvyr catalogue on a loopback TestHttpServer whose every answer
// may misbehave, drawn from a seeded random generator: refused connections,
// error statuses, headers that come late or never, bodies that drip, stop
// short (once, or every time), stall, lie about their length, or are garbage;
// a later result page may fail once, or every time. For each entry it knows
// what a correct loader must end with, for each search what the search must
// end with. No toolkit.
#include "support/TestHttpServer.h"

#include <random>
#include <string>
#include <vector>

struct CatalogueEntry
{
    enum class Outcome {
        Finished,  // the load must finish holding exactly `bytes`
        Failed,    // the load must fail
        Stalls,    // the service never ends the load: only a cancel does
        FinishedOrFailed,  // either, as the user's plays decide; finished, it holds exactly `bytes`
    };

    std::string id;     // the entry's identifier, after "/open/"
    std::string title;  // UTF-8, as the result pages list it
    Outcome outcome = Outcome::Finished;
    std::string bytes;   // what a finished load holds: the bytes really served
    std::string faults;  // what each of the three documents does, for messages
};

// What one search of the catalogue must end with, when its faults decide it.
struct CatalogueSearch
{
    enum class Outcome {
        Complete,    // every page read: the search ends by itself, whole
        Incomplete,  // a later page fails every time: the search ends by itself saying so
        Unknown,     // the first page fails, stalls or comes cut; a later page stalls
    };
    Outcome outcome = Outcome::Unknown;
    int unreadPage = 0;  // when Incomplete: the page (2, 3...) that fails
    std::string faults;  // what each page does, for messages
};

class FaultyCatalogue
{
public:
    // `entries` entries whose files are taken in turn from `songs` (or are
    // garbage, by the draw), and `searches` searches that list `perSearch`
    // entries each on pages of 50; the search pages misbehave too.
    FaultyCatalogue(unsigned seed, int entries, const std::vector<std::string>& songs, int searches,
                    int perSearch = 60);

    std::string HostPort() const { return m_server.HostPort(); }
    const std::vector<CatalogueEntry>& Entries() const { return m_entries; }
    // The entry listed under this (UTF-8) title, or null.
    const CatalogueEntry* Find(const std::string& title) const;

    // What to type for search `n` (0 <= n < searches); its pages list
    // entries from n * perSearch on, wrapping around the catalogue.
    static std::string Keywords(int n);
    const std::vector<CatalogueSearch>& Searches() const { return m_searches; }

    TestHttpServer& Server() { return m_server; }

private:
    void MakeEntry(int index, const std::vector<std::string>& songs);
    void ServeSearch(int n, int perSearch);
    int Draw(std::initializer_list<int> weights);
    int Between(int low, int high);
    std::string Garbage(std::size_t maxSize);
    // One misbehaviour of a response; those with a random part draw it here.
    void Drip(TestResponse& response, int minBytes, int maxBytes, int maxIntervalMs);
    void Late(TestResponse& response);  // headers after 20 to 400 ms
    static void StallHeaders(TestResponse& response);
    void CutShort(TestResponse& response, std::size_t bodySize);  // closes before the body's end
    void StallBody(TestResponse& response, std::size_t bodySize);  // goes silent before the body's end
    void LengthTooLong(TestResponse& response, std::size_t bodySize, int maxExtra);
    std::string Url(const std::string& path) const { return m_server.Url(path); }

    TestHttpServer m_server;
    std::mt19937 m_random;
    std::vector<CatalogueEntry> m_entries;
    std::vector<CatalogueSearch> m_searches;
};
