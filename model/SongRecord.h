#pragma once
// One song queued, loading, arriving or loaded. The load queue
// (loading/LoadQueue) owns every record.
#include "model/GrowingBytes.h"

#include <wx/string.h>

#include <atomic>
#include <cstdint>
#include <memory>

// Queued: waits for a loader. Loading: its file is looked for. Arriving: the
// file was found and its bytes are coming. Loaded: every byte is there.
// Dropped: found, then the load failed or was cancelled; the record stays
// until its owner deletes it.
enum SongState { Queued = 0, Loading = 1, Loaded = 2, Arriving = 3, Dropped = 4 };

// Names one song for as long as the program runs: never 0, never given to
// another song, even after this one is deleted (the media controls and the
// lists refer to songs by it).
using SongId = std::uint64_t;
SongId NextSongId();

struct SongRecord
{
    // Read and written by the GUI thread and a loader thread at once. The
    // loader stores Loaded with release order after the last byte is in
    // `bytes`, so a reader that loads Loaded (acquire) sees the whole file
    // and its final URL. The loader writes `url` until then: read it only
    // of a Loaded song.
    std::atomic<int> state{Queued};
    const SongId id = NextSongId();
    // The file's bytes as they arrive. Shared: the sound engine may still
    // read them for a moment after the record is gone.
    const std::shared_ptr<GrowingBytes> bytes = std::make_shared<GrowingBytes>();
    // Renamed only once Loaded: the loader's listeners read it until the
    // load ends.
    wxString title;
    // First the entry's identifier on the service, then the file's URL.
    wxString url;

    SongState GetState() const { return static_cast<SongState>(state.load(std::memory_order_acquire)); }
    void SetState(SongState s) { state.store(s, std::memory_order_release); }
};
