/*
 * Counts places under one mutex and hands each out as a shared_ptr whose deleter gives it back
 * once the last copy goes. Tickets hold a bare pointer to the budget, so it must outlive them.
 */
#include "service/WorkBudget.h"

#include <algorithm>

namespace sonvyr {

BudgetTicket WorkBudget::Ticket()
{
    --m_free;
    m_mostTaken = std::max(m_mostTaken, ++m_taken);
    return BudgetTicket(this, [](void* owner) {
        WorkBudget* budget = static_cast<WorkBudget*>(owner);
        {
            std::lock_guard<std::mutex> lock(budget->m_mutex);
            ++budget->m_free;
            --budget->m_taken;
        }
        // Notified after the lock is released, so the woken thread can take it at once.
        budget->m_freed.notify_one();
    });
}

BudgetTicket WorkBudget::TryTake()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_free > 0 ? Ticket() : nullptr;
}

BudgetTicket WorkBudget::Take()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_freed.wait(lock, [this] { return m_free > 0; });
    return Ticket();
}

BudgetTicket WorkBudget::TakeInTurn()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_free > 0)
        return Ticket();
    if (m_waiting >= m_mostWaiting)
        return nullptr;
    // Only callers of TakeInTurn() count towards the bound; those blocked in Take() do not.
    ++m_waiting;
    m_freed.wait(lock, [this] { return m_free > 0; });
    --m_waiting;
    return Ticket();
}

size_t WorkBudget::MostTaken() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mostTaken;
}

}  // namespace sonvyr
