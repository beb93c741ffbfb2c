#include "loading/SongMemory.h"

#include <mutex>

#ifdef __linux__
#include <malloc.h>
#endif

void PrepareSongMemory()
{
    // The C library's default moves this threshold up to the size of the
    // first large block freed, after which deleted songs' chunks stay in
    // the heap and resident memory keeps growing with the songs loaded.
#if defined(__linux__) && defined(M_MMAP_THRESHOLD)
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, 256 * 1024); });
#endif
}
