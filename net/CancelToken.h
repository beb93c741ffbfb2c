#pragma once
// One way to stop a job: a token that, once cancelled, stays cancelled and
// breaks off at once every transfer of the sessions it watches, whatever
// they are waiting for.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

class HttpSession;

class CancelToken
{
public:
    CancelToken() = default;
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    // Any thread, any number of times.
    void Cancel();
    bool IsCancelled() const { return m_cancelled.load(std::memory_order_acquire); }
    // Waits `pause`, or less when the token is cancelled meanwhile (at
    // once): false when it was.
    bool WaitFor(std::chrono::milliseconds pause) const;

    // While it lives, cancelling the token aborts `session` (at once when the
    // token is already cancelled). A null token watches nothing.
    class Watch
    {
    public:
        Watch(const CancelToken* token, HttpSession& session);
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

    private:
        const CancelToken* m_token;
        HttpSession& m_session;
    };

private:
    std::atomic<bool> m_cancelled{false};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cancelledNow;  // with m_mutex
    mutable std::vector<HttpSession*> m_sessions;
};

// True for a token that has been cancelled; false for none.
inline bool IsCancelled(const CancelToken* token)
{
    return token && token->IsCancelled();
}
