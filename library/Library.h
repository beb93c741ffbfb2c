#pragma once
// The library kept between runs, written on a thread of its own: each
// change the user makes is one job, run in the order given, each one
// transaction of the store. Nobody waits for the disk: the caller queues
// and goes on. A job that cannot be written (disk full, folder read-only)
// is told once to the failure handler; what was kept before stays intact.
#include "library/LibraryStore.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace library {

class Library
{
public:
    using Job = std::function<bool(LibraryStore&)>;

    // Takes the store opened by the caller (LibraryStore::Open) to its thread.
    explicit Library(std::unique_ptr<LibraryStore> store);
    // Writes every job still queued, then ends the thread.
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Called on the library's thread with the store's French reason, the
    // first time a job fails after having succeeded (or from the start).
    void SetFailureHandler(std::function<void(const std::string&)> handler);

    // From any thread: queues a job (one transaction).
    void Post(Job job);
    // Reads the whole library on its thread (the song files checked
    // first), then gives it to `done` there.
    void Read(std::function<void(LibraryContents)> done);
    // Returns once every job queued before the call is written.
    void Flush();

    const std::string& Folder() const { return m_folder; }
    // The highest song id the library held when it was opened: a song made
    // from then on must take a higher one, even before the library is read.
    const SongId highestAtOpen;

private:
    void Run();

    const std::string m_folder;
    std::unique_ptr<LibraryStore> m_store;  // the thread's alone once it runs
    std::function<void(const std::string&)> m_onFailure;  // set before jobs fail; read by the thread
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void(LibraryStore&)>> m_jobs;  // guarded
    unsigned long long m_posted = 0, m_done = 0;          // guarded
    bool m_stopping = false;                              // guarded
    bool m_failing = false;  // the thread's: the last job failed
    std::thread m_thread;
};

}  // namespace library
