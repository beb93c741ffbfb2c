#pragma once
// What a load queue tells about its loads. Plain C++: the windows that show
// the loads hear of them through a listener that carries each call over to
// their own thread.
#include "model/SongRecord.h"

#include <wx/string.h>

class LoadListener
{
public:
    virtual ~LoadListener() = default;

    // Every call comes from the thread of loader `loader` (0 or 1), one at a
    // time for the whole queue, in the order things happened to that loader.
    // A record passed in lives during the call; one that was found lives
    // on, whatever the end of its load, until the queue's owner deletes it
    // (LoadQueue::Find, LoadQueue::Delete).

    // The loader takes `song` (queued until then) and begins.
    virtual void Started(int loader, const SongRecord& song) = 0;
    // Told just after Started when the song's bytes stay in memory because
    // its file could not be made, for `reason` (a few French words).
    virtual void InMemory(int /*loader*/, const SongRecord& /*song*/, const wxString& /*reason*/) {}
    // The file's URL is known; the download begins. The song is Arriving:
    // its bytes come into `song.bytes` as they arrive.
    virtual void Found(int loader, const SongRecord& song) = 0;
    // The download's percentage (about a hundred calls a download: only
    // when the whole percentage changes).
    virtual void Progress(int loader, SongId song, int percent) = 0;
    // The loader's status line ("Recherche du fichier...", the speed once a
    // second), only when it changes.
    virtual void Status(int loader, SongId song, const wxString& text) = 0;

    // Exactly one of these ends each load that started.
    // The song's bytes are whole; it stays in the queue.
    virtual void Finished(int loader, const SongRecord& song) = 0;
    // The load failed for `reason` (a few French words: "réponse 404"). A
    // record not found is NeverFound and goes once the call returns; a found
    // one is Dropped and stays until deleted.
    virtual void Failed(int loader, const SongRecord& song, const wxString& reason) = 0;
    // The load was cancelled; the record goes or stays as after a failure.
    virtual void Cancelled(int loader, const SongRecord& song) = 0;
    // The song's bytes kept from an earlier run are of a file that changed
    // on the server since: the record stays, Dropped, as after a failure,
    // and the owner may load the song anew. A failure unless told otherwise.
    virtual void Changed(int loader, const SongRecord& song, const wxString& reason) { Failed(loader, song, reason); }
};
