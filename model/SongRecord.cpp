#include "model/SongRecord.h"

SongId NextSongId()
{
    static std::atomic<SongId> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}
