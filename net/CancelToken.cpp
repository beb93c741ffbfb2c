/*
 * Cancelling sets a flag, aborts the registered sessions and wakes the waiters under one mutex. A
 * Watch registers its session for its own lifetime, so token and session must both outlive it.
 */
#include "net/CancelToken.h"

#include "net/HttpSession.h"

#include <algorithm>

void CancelToken::Cancel()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelled.store(true, std::memory_order_release);
    for (HttpSession* session : m_sessions)
        session->Abort();
    m_cancelledNow.notify_all();
}

bool CancelToken::WaitFor(std::chrono::milliseconds pause) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The flag is tested before the first wait too, so a token already cancelled answers false
    // without pausing.
    return !m_cancelledNow.wait_for(lock, pause, [this] { return IsCancelled(); });
}

CancelToken::Watch::Watch(const CancelToken* token, HttpSession& session) : m_token(token), m_session(session)
{
    if (!m_token)
        return;
    std::lock_guard<std::mutex> lock(m_token->m_mutex);
    m_token->m_sessions.push_back(&m_session);
    // Under the lock: a cancel either came before (seen here) or aborts the
    // session itself.
    if (m_token->IsCancelled())
        m_session.Abort();
}

CancelToken::Watch::~Watch()
{
    if (!m_token)
        return;
    // Waits out a Cancel in progress, which may still be using this session's pointer.
    std::lock_guard<std::mutex> lock(m_token->m_mutex);
    auto& sessions = m_token->m_sessions;
    sessions.erase(std::find(sessions.begin(), sessions.end(), &m_session));
}
