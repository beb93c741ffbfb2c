/*
 * Compares stored songs by their contents.
 */
#include "library/StoredSong.h"

#include <tuple>

namespace library {

bool operator==(const Validators& a, const Validators& b)
{
    return a.etag == b.etag && a.lastModified == b.lastModified;
}

bool operator==(const StoredSong& a, const StoredSong& b)
{
    // Both lists must name the same fields in the same order; a field left out of them is not
    // compared.
    return std::tie(a.id, a.entryId, a.queuedTitle, a.title, a.fileUrl, a.size, a.validators, a.state,
                    a.durableBytes) == std::tie(b.id, b.entryId, b.queuedTitle, b.title, b.fileUrl, b.size,
                                                b.validators, b.state, b.durableBytes);
}

}  // namespace library
