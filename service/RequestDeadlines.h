#pragma once
// The time a request has to come in whole, head and body. The server
// library drops a connection that stays silent, but not one that drips a
// byte now and then: here a connection still short of a whole request at
// its deadline has its socket shut down, which the library sees as the
// client leaving. One thread sleeps until the nearest deadline, and not at
// all while no request is awaited.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace sonvyr {

class RequestDeadlines
{
public:
    using Clock = std::chrono::steady_clock;

    explicit RequestDeadlines(std::chrono::milliseconds requestTime);
    ~RequestDeadlines();
    RequestDeadlines(const RequestDeadlines&) = delete;
    RequestDeadlines& operator=(const RequestDeadlines&) = delete;

    // The connection on `fd` awaits a request from now on.
    void Await(int fd);
    // Its request came whole, or the connection is about to close: its
    // socket is never touched again (call before the socket is closed).
    void Forget(int fd);

private:
    void Watch();

    const std::chrono::milliseconds m_requestTime;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<int, Clock::time_point> m_awaited;  // by socket
    bool m_ending = false;
    std::thread m_watcher;
};

}  // namespace sonvyr
