#pragma once
// One song as the library keeps it between runs.
#include "library/SongId.h"

#include <cstdint>
#include <string>

namespace library {

enum class StoredState {
    Waiting,   // queued; its file not found yet, so no bytes held
    Partial,   // its file found; bytes arriving, or broken off and resumable from durableBytes
    Complete,  // every byte on disk, synced before the row said so
    Missing,   // the row said bytes were held, but the file is gone or shorter: can be fetched again
};

// What the server said of the file, to ask whether it changed before resuming.
struct Validators {
    std::string etag;
    std::string lastModified;
};

struct StoredSong {
    SongId id = 0;
    std::string entryId, queuedTitle, title, fileUrl;
    std::uint64_t size = 0;  // the size the server announced, 0 unknown
    Validators validators;
    StoredState state = StoredState::Waiting;
    std::uint64_t durableBytes = 0;  // bytes of the file known written
};

bool operator==(const Validators& a, const Validators& b);
bool operator==(const StoredSong& a, const StoredSong& b);
inline bool operator!=(const StoredSong& a, const StoredSong& b) { return !(a == b); }

}  // namespace library
