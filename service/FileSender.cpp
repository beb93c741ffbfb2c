#include "service/FileSender.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace sonvyr {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t Block = 64 * 1024;

}  // namespace

struct FileSender::Transfer
{
    std::shared_ptr<const AudioFile> file;
    uint64_t first;
    size_t bytesPerSecond;
    const std::atomic<bool>& stopping;
    SlotTicket ticket;
    std::vector<char> block;
    bool started = false;
    Clock::time_point start;
    size_t sent = 0;
};

FileSender::FileSender(std::shared_ptr<const AudioFile> file, uint64_t first, size_t bytesPerSecond,
                       const std::atomic<bool>& stopping, SlotTicket ticket)
    : m_transfer(std::make_shared<Transfer>(Transfer{std::move(file), first, bytesPerSecond, stopping,
                                                     std::move(ticket), std::vector<char>(Block), false,
                                                     Clock::time_point(), 0}))
{
}

bool FileSender::operator()(size_t offset, size_t length, httplib::DataSink& sink)
{
    Transfer& t = *m_transfer;
    if (t.stopping)
        return false;
    size_t chunk = std::min(length, Block);
    if (t.bytesPerSecond > 0) {
        // Chunks of about a twentieth of a second, each sent when the
        // bytes before it are due.
        if (!t.started) {
            t.started = true;
            t.start = Clock::now();
        }
        chunk = std::min(length, std::clamp<size_t>(t.bytesPerSecond / 20, 256, Block));
        const auto due = t.start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                       static_cast<double>(t.sent) / static_cast<double>(t.bytesPerSecond)));
        // Short naps, so that a stop is seen within a few tens of ms.
        while (Clock::now() < due) {
            if (t.stopping)
                return false;
            std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(20)));
        }
        t.sent += chunk;
    }
    // A file cut shorter since it was opened ends the transfer: the client
    // sees a short answer, never other bytes in place of the missing ones.
    return ReadAt(t.file->file.Fd(), t.first + offset, t.block.data(), chunk) && sink.write(t.block.data(), chunk);
}

}  // namespace sonvyr
