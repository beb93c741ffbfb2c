/*
 * Builds reading on two hooks a store supplies: Reading, which counts bytes as read, and CopyOut,
 * which copies them.
 */
#include "model/SongBytes.h"

#include <algorithm>

std::size_t SongBytes::ReadAt(std::uint64_t offset, void* into, std::size_t count) const
{
    return CopyOut(offset, into, Reading(offset, count));
}

std::size_t SongBytes::ReadHeld(std::uint64_t offset, void* into, std::size_t count) const
{
    const std::uint64_t size = Size();
    // Checked first, so that size - offset below cannot wrap round.
    if (offset >= size)
        return 0;
    return CopyOut(offset, into, static_cast<std::size_t>(std::min<std::uint64_t>(count, size - offset)));
}

std::string SongBytes::Copy() const
{
    std::string bytes(static_cast<std::size_t>(Size()), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t read = ReadAt(done, bytes.data() + done, bytes.size() - done);
        // Without this, a read that yields nothing would loop for ever.
        if (read == 0)
            break;
        done += read;
    }
    bytes.resize(done);
    return bytes;
}
