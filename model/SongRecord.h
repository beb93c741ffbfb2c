#pragma once
// One song queued, loading or loaded. The load queue (loading/LoadQueue)
// owns every record.
#include <wx/buffer.h>
#include <wx/string.h>

#include <atomic>
#include <cstdint>

enum SongState { Queued = 0, Loading = 1, Loaded = 2 };

// Names one song for as long as the program runs: never 0, never given to
// another song, even after this one is deleted (the media controls and the
// lists refer to songs by it).
using SongId = std::uint64_t;
SongId NextSongId();

struct SongRecord
{
    // Read and written by the GUI thread and a loader thread at once. The
    // loader stores Loaded with release order after the last byte is in
    // `data`, so a reader that loads Loaded (acquire) sees the whole file.
    std::atomic<int> state{Queued};
    const SongId id = NextSongId();
    // The downloaded bytes; the file's size is data.GetDataLen().
    wxMemoryBuffer data{1024};
    wxString title;
    // First the entry's identifier on the service, then the file's URL.
    wxString url;

    SongState GetState() const { return static_cast<SongState>(state.load(std::memory_order_acquire)); }
    void SetState(SongState s) { state.store(s, std::memory_order_release); }
};
