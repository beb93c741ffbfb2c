#pragma once
// The start-up check of the song files against the rows that describe them:
// what a crash, a full disk or a hand in the folder left behind.
#include "library/StoredSong.h"

#include <string>
#include <vector>

namespace library {

// Looks at `folder/songs` beside `songs` (every row of the library):
// - removes the song files no row names, temporary files left beside song
//   files, and the file of a song still Waiting (it holds no known bytes);
// - a Complete song whose file is gone or shorter than its durable bytes
//   becomes Missing, and so does a Partial one whose file is gone while bytes
//   were recorded; a Partial song whose file is shorter is cut back to what
//   the file holds, to resume from there;
// - cuts a file longer than its durable bytes back to them (bytes past them
//   are not known good).
// Songs and files of ids above `checkedUpTo` belong to the run under way,
// which may be writing them: they are left alone.
// Changes `songs` to match and returns the indexes of those changed, whose
// rows need writing. Files it does not name as songs it leaves alone.
// `notes` gets one line per thing done.
std::vector<std::size_t> CheckSongFiles(const std::string& folder, std::vector<StoredSong>& songs,
                                        std::vector<std::string>* notes, SongId checkedUpTo);

}  // namespace library
