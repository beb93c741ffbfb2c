#pragma once
// Which document answers which request. Knows nothing of sockets: the
// server hands it the raw request target and the host the request came in
// on, and sends back what it returns.
#include "service/Catalogue.h"
#include "service/FileAccess.h"
#include "service/LiveCatalogue.h"
#include "service/Pages.h"

#include <memory>
#include <string>

namespace sonvyr {

class SongStore;

struct Reply
{
    int status = 404;
    std::string contentType;
    std::string body;                           // a page or a playlist
    const Entry* song = nullptr;                // or the entry whose file is asked for (see OpenSong)
    std::shared_ptr<const Catalogue> catalogue; // which holds `song` while the reply is used
    std::shared_ptr<const AudioFile> audio;     // and that file, opened
    std::string location;                       // for a redirect
    int retryAfter = 0;                         // seconds, for a 503
};

class Router
{
public:
    // `scheme` is the one the service is reached by ("http" or "https"), for
    // the addresses its pages name.
    Router(const Catalogue& catalogue, SongStore& store, int songSeconds, std::string scheme = "http");
    // Serving whichever catalogue `live` holds when a request comes.
    Router(std::shared_ptr<const LiveCatalogue> live, SongStore& store, int songSeconds,
           std::string scheme = "http");

    // GET (or HEAD) of `target`, as it stands on the request line.
    //   /                                  home page
    //   /find?q=WORDS                      redirect to the first result page
    //   /search/START/KEYWORDS             result page (KEYWORDS may be empty)
    //   /open/ID                           entry page
    //   /radio/ID/                         radio page
    //   /radio/ID/sounds/playlist.php      playlist document
    //   /radio/ID/sounds/TRACK.mp3         a file of that radio's playlist
    //   /media/ID.mp3                      any entry's file
    // Anything else, and any path trying to reach outside these, is a 404.
    // An audio file is not opened yet: the reply names its entry (`song`),
    // so that the server can see whether it has room for the download.
    Reply Handle(const std::string& target, const std::string& host) const;

    // The reply carrying the song's file, opened; a 404 when a file of the
    // user's is gone, a 500 when a song could not be made, a 503 when too
    // many songs wait to be made already.
    Reply OpenSong(const Entry& entry) const;

private:
    Reply Page(std::string html) const;
    Reply NotFound() const;
    Reply Song(const Entry& entry) const;
    Reply Search(const Catalogue& catalogue, const Site& site, const std::string& start,
                 const std::string& keywords) const;
    Reply Find(const std::string& target) const;

    const std::shared_ptr<const LiveCatalogue> m_live;
    SongStore& m_store;
    const int m_songSeconds;
    const std::string m_scheme;
};

}  // namespace sonvyr
