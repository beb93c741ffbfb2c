#pragma once
// Observers that connect with a Connection object and are disconnected when
// it goes, so that no observer is told after its end and nobody has to
// remember a paired "remove" call. Used on one thread (the owner's).
#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Disconnects on destruction; movable, not copyable. A connection may
// outlive its list: it then does nothing.
class Connection
{
public:
    Connection() = default;
    explicit Connection(std::function<void()> disconnect) : m_disconnect(std::move(disconnect)) {}
    Connection(Connection&& other) noexcept : m_disconnect(std::exchange(other.m_disconnect, nullptr)) {}
    Connection& operator=(Connection&& other) noexcept
    {
        if (this != &other) {
            Disconnect();
            m_disconnect = std::exchange(other.m_disconnect, nullptr);
        }
        return *this;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { Disconnect(); }

    void Disconnect()
    {
        if (auto disconnect = std::exchange(m_disconnect, nullptr))
            disconnect();
    }

private:
    std::function<void()> m_disconnect;
};

template <typename Observer>
class ObserverList
{
public:
    ObserverList() : m_observers(std::make_shared<std::vector<Observer*>>()) {}
    ObserverList(const ObserverList&) = delete;
    ObserverList& operator=(const ObserverList&) = delete;

    // `observer` is told until the connection goes.
    [[nodiscard]] Connection Connect(Observer& observer)
    {
        m_observers->push_back(&observer);
        std::weak_ptr<std::vector<Observer*>> list = m_observers;
        return Connection([list, target = &observer] {
            if (auto observers = list.lock())
                observers->erase(std::remove(observers->begin(), observers->end(), target), observers->end());
        });
    }

    // Calls `tell(observer)` for each observer connected now, in the order
    // they connected; one disconnected meanwhile (by an earlier one) is
    // skipped.
    template <typename Tell>
    void ForEach(Tell&& tell) const
    {
        const std::vector<Observer*> now = *m_observers;
        for (Observer* observer : now)
            if (std::find(m_observers->begin(), m_observers->end(), observer) != m_observers->end())
                tell(*observer);
    }

    bool Empty() const { return m_observers->empty(); }

private:
    std::shared_ptr<std::vector<Observer*>> m_observers;
};
