#include "model/SongBytes.h"

std::string SongBytes::Copy() const
{
    std::string bytes(static_cast<std::size_t>(Size()), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t read = ReadAt(done, bytes.data() + done, bytes.size() - done);
        if (read == 0)
            break;
        done += read;
    }
    bytes.resize(done);
    return bytes;
}
