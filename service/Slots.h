#pragma once
// A fixed number of places shared between threads (downloads under way,
// songs being encoded, connections of one address). A place is held by a
// ticket and given back when the ticket goes.
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace sonvyr {

using SlotTicket = std::shared_ptr<void>;

class Slots
{
public:
    explicit Slots(size_t count) : m_free(count) {}

    // A ticket when a place is free now, else null.
    SlotTicket TryTake();
    // A ticket, waiting for a place if need be.
    SlotTicket Take();
    // The most places ever held at once.
    size_t MostTaken() const;

private:
    SlotTicket Ticket();  // with m_mutex held and a place free

    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    size_t m_free;
    size_t m_taken = 0;
    size_t m_mostTaken = 0;
};

// Places counted apart for each key (a client address): `count` each.
class SlotsByKey
{
public:
    explicit SlotsByKey(size_t count) : m_count(count) {}

    // A ticket when `key` holds fewer than `count` places, else null.
    SlotTicket TryTake(const std::string& key);

private:
    const size_t m_count;
    std::mutex m_mutex;
    std::map<std::string, size_t> m_taken;  // only keys holding a place
};

}  // namespace sonvyr
