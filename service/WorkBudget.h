#pragma once
// A fixed number of places for one kind of work shared between threads
// (answers of audio files under way, songs being encoded). A place is held
// by a ticket and given back when the ticket goes. Callers may wait for a
// place; a queue of waiters can be bounded, so that the work asked for
// never piles up behind the places.
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>

namespace sonvyr {

using BudgetTicket = std::shared_ptr<void>;

class WorkBudget
{
public:
    // `places` at once; at most `waiting` callers of TakeInTurn() wait.
    explicit WorkBudget(size_t places, size_t waiting = std::numeric_limits<size_t>::max())
        : m_free(places), m_mostWaiting(waiting)
    {
    }

    // A ticket when a place is free now, else null.
    BudgetTicket TryTake();
    // A ticket, waiting for a place however many wait already.
    BudgetTicket Take();
    // A ticket, waiting for a place if fewer than `waiting` callers wait
    // already; else null at once.
    BudgetTicket TakeInTurn();
    // The most places ever held at once.
    size_t MostTaken() const;

private:
    BudgetTicket Ticket();  // with m_mutex held and a place free

    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    size_t m_free;
    const size_t m_mostWaiting;
    size_t m_waiting = 0;
    size_t m_taken = 0;
    size_t m_mostTaken = 0;
};

}  // namespace sonvyr
