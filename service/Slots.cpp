/*
 * Counts places under a mutex and hands each out as a shared_ptr whose deleter gives it back, so
 * the counter must outlive its tickets.
 */
#include "service/Slots.h"

#include <algorithm>

namespace sonvyr {

SlotTicket Slots::Ticket()
{
    --m_free;
    m_mostTaken = std::max(m_mostTaken, ++m_taken);
    return SlotTicket(this, [](void* owner) {
        Slots* slots = static_cast<Slots*>(owner);
        {
            std::lock_guard<std::mutex> lock(slots->m_mutex);
            ++slots->m_free;
            --slots->m_taken;
        }
        // Each return frees one place, so waking one waiter is enough; the lock is already
        // released for it.
        slots->m_freed.notify_one();
    });
}

SlotTicket Slots::TryTake()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_free > 0 ? Ticket() : nullptr;
}

SlotTicket Slots::Take()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_freed.wait(lock, [this] { return m_free > 0; });
    return Ticket();
}

size_t Slots::MostTaken() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mostTaken;
}

SlotTicket SlotsByKey::TryTake(const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t& taken = m_taken[key];
    if (taken >= m_count)
        return nullptr;
    ++taken;
    return SlotTicket(this, [this, key](void*) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Erasing at zero keeps the map from growing with every key ever seen.
        if (--m_taken[key] == 0)
            m_taken.erase(key);
    });
}

}  // namespace sonvyr
