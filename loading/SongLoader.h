#pragma once
// Loads one song, on the calling thread: finds its file in two requests to
// the service, then downloads it into the record's bytes, appended as they
// come (in memory or in a file: SongBytes).
#include "loading/LoadClock.h"
#include "model/SongRecord.h"

#include <wx/string.h>

class CancelToken;
class HttpLibrary;

// Hears how one load goes, on the thread that runs it.
class LoadSteps
{
public:
    virtual ~LoadSteps() = default;
    virtual void Found() = 0;
    virtual void Progress(int percent) = 0;
    virtual void Status(const wxString& text) = 0;
    // Asked between waits on the network: may hold the load (a question
    // about it is open); false ends it as cancelled.
    virtual bool KeepGoing() = 0;
};

// Changed: the bytes kept from an earlier run are of a file since changed on
// the server (the song is Dropped, as after a failure).
enum class LoadEnd { Finished, Failed, Cancelled, Changed };

struct LoadOutcome
{
    LoadEnd end = LoadEnd::Failed;
    wxString reason;  // of a failure, as the user reads it
};

// The entry page, the playlist and the file go through one HTTP session of
// `http`, on one connection where the server allows; the playlist's track is
// chosen by the title as queued. Progress and status reach `steps` only when
// what they show changes; the speed is told once a second of `clock`. A
// found song is Arriving, with its file URL, from just before
// `steps.Found()`. A finished song holds its whole file, its state Loaded
// and its URL where the bytes really came from; a song that did not finish
// keeps the state it had (the queue tells its end), its bytes failed. Bytes
// that cannot be stored (no room, a disk error) fail the load with why
// ("disque plein"). A cancel of `token` ends any wait at once.
//
// A request that fails in a way worth another try (LoadRetries.h) is made
// again, at most kLoadRetries times, after pauses taken through `wait`; the
// status says when ("Nouvel essai dans 3 s..."). A download tried again
// goes on from the bytes held where the server vouches for their version.
// After the last try the load fails with the reason of that try.
LoadOutcome LoadSong(HttpLibrary& http, SongRecord& song, const CancelToken& token, LoadSteps& steps,
                     const LoadClock& clock, const LoadWaiter& wait);
