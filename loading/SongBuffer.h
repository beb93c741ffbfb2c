#pragma once
// How a song's buffer takes its bytes: reserved at the announced size,
// doubled when no size was announced, trimmed to the song once it is whole,
// and kept apart from the heap so that memory freed is given back.
#include <wx/buffer.h>

#include <cstddef>

// Past this an announced size is not reserved at once (the buffer doubles
// as it fills instead).
extern const size_t MAX_SONG_RESERVATION;

// Once, before the first song buffer: buffers of 256 KiB or more come
// straight from the system, so that one outgrown or freed (a deleted song)
// gives its memory back at once.
void PrepareSongMemory();

void ReserveSong(wxMemoryBuffer& data, size_t size);
void AppendToSong(wxMemoryBuffer& data, const char* bytes, size_t count);
// Copies the song to a buffer of its size when the one it filled is much
// larger.
void TrimSong(wxMemoryBuffer& data);
