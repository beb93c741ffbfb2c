#pragma once
// The body of an audio answer: bytes of an open file read a block at a time
// as the client takes them, so that a download holds one block of memory
// whatever the file's size, and never a byte beyond its part of the file.
#include "service/FileAccess.h"
#include "service/Slots.h"

#include <httplib.h>

#include <atomic>
#include <memory>

namespace sonvyr {

class FileSender
{
public:
    // Sends the file's bytes from `first` on, each block when the bytes
    // before it are due at `bytesPerSecond` (0: as fast as the client
    // takes them). Ends early once `stopping` is set. The download's
    // `ticket` is held until the sender goes.
    FileSender(std::shared_ptr<const AudioFile> file, uint64_t first, size_t bytesPerSecond,
               const std::atomic<bool>& stopping, SlotTicket ticket);

    // httplib's content provider: `offset` counts from `first`.
    bool operator()(size_t offset, size_t length, httplib::DataSink& sink);

private:
    struct Transfer;
    std::shared_ptr<Transfer> m_transfer;  // shared: httplib copies its provider
};

}  // namespace sonvyr
