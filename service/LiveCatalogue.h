#pragma once
// The catalogue being served, which a scan of the music folder may replace
// while requests are answered: each request keeps the catalogue it started
// with (and the entries it points to) until it ends.
#include "service/Catalogue.h"

#include <memory>
#include <mutex>

#include <malloc.h>

namespace sonvyr {

// A catalogue to be served, which gives its memory back to the system once
// the last request holding it has ended: freed in many small pieces, it
// would otherwise stay with the allocator, and a catalogue replaced would
// keep costing what it cost.
inline std::shared_ptr<Catalogue> NewServedCatalogue()
{
    return std::shared_ptr<Catalogue>(new Catalogue, [](Catalogue* gone) {
        delete gone;
        malloc_trim(0);
    });
}

class LiveCatalogue
{
public:
    explicit LiveCatalogue(std::shared_ptr<const Catalogue> catalogue) : m_current(std::move(catalogue)) {}

    std::shared_ptr<const Catalogue> Current() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_current;
    }

    // Requests that start from now on see `catalogue`.
    void Replace(std::shared_ptr<const Catalogue> catalogue)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_current.swap(catalogue);
        }
        // The old one (if no request holds it) is freed here, outside the lock.
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const Catalogue> m_current;
};

}  // namespace sonvyr
