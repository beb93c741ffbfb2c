#include "loading/SongBuffer.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#ifdef __linux__
#include <malloc.h>
#include <sys/mman.h>
#endif

const size_t MAX_SONG_RESERVATION = size_t(256) * 1024 * 1024;

namespace {

// A buffer left this much larger than its song is trimmed.
const size_t kTrimAbove = 64 * 1024;

// Large buffers are filled by first touching each page of fresh memory,
// which costs more than the download itself on some machines: ask for huge
// pages, 512 times fewer first touches.
void AdviseHugePages(wxMemoryBuffer& data)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const uintptr_t page = 4096;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(data.GetData()) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data.GetData()) + data.GetBufSize()) & ~(page - 1);
    if (end > start + (2u << 20))
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)data;
#endif
}

}  // namespace

void PrepareSongMemory()
{
    // The C library's default moves this threshold up to the size of the
    // first large block freed, after which outgrown buffers and deleted
    // songs of up to 32 MiB stay in the heap: resident memory then grew by
    // about 1.3 times the songs' bytes.
#if defined(__linux__) && defined(M_MMAP_THRESHOLD)
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, 256 * 1024); });
#endif
}

void ReserveSong(wxMemoryBuffer& data, size_t size)
{
    if (size > data.GetBufSize()) {
        data.SetBufSize(size);
        AdviseHugePages(data);
    }
}

void AppendToSong(wxMemoryBuffer& data, const char* bytes, size_t count)
{
    // The buffer would grow by only 1 KiB at a time: double it instead, so
    // that large files are not copied over and over.
    const size_t needed = data.GetDataLen() + count;
    if (needed > data.GetBufSize())
        ReserveSong(data, std::max(needed, 2 * data.GetBufSize()));
    data.AppendData(bytes, count);
}

void TrimSong(wxMemoryBuffer& data)
{
    const size_t length = data.GetDataLen();
    if (data.GetBufSize() - length <= std::max(kTrimAbove, length / 20))
        return;
    wxMemoryBuffer exact(length);
    exact.AppendData(data.GetData(), length);
    data = exact;
}
