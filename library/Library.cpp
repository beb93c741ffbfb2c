/*
 * Runs all work on the store as jobs on one thread, in the order they were posted, so callers need
 * not wait for the disk. Post and Read add to the queue, Run empties it, and Flush waits for what
 * is queued. The mutex guards the queue, the counts and the failure handler, but is released while
 * a job runs. One condition variable serves both the thread and those in Flush, hence notify_all
 * throughout.
 */
#include "library/Library.h"

#include "library/LibraryPaths.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>

namespace library {

namespace {

// Song files may outlive their rows (a crash between the two): songs made
// from now on go above them too, so that the check never takes one for
// another's.
SongId HighestSongFile(const std::string& folder)
{
    // Stays 0 when the folder cannot be opened or holds no song file; the store's own highest id
    // then decides.
    SongId highest = 0;
    if (DIR* listing = opendir(SongFolder(folder).c_str())) {
        while (const dirent* entry = readdir(listing)) {
            SongId id = 0;
            if (SongFileNameLength(entry->d_name, &id) > 0)
                highest = std::max(highest, id);
        }
        closedir(listing);
    }
    return highest;
}

}  // namespace

Library::Library(std::unique_ptr<LibraryStore> store)
    : highestAtOpen(std::max(store->HighestId(), HighestSongFile(store->Folder()))), m_folder(store->Folder()), m_store(std::move(store))
{
    // Started last, once the members Run uses are set.
    m_thread = std::thread([this] { Run(); });
}

Library::~Library()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    // Run leaves only when the queue is empty, so this waits for every job already posted.
    m_thread.join();
}

void Library::SetFailureHandler(std::function<void(const std::string&)> handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onFailure = std::move(handler);
}

void Library::Post(Job job)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The handler is copied under the lock and called outside it, on the library's thread.
        m_jobs.push_back([this, job = std::move(job)](LibraryStore& store) {
            const bool written = job(store);
            std::function<void(const std::string&)> tell;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                tell = m_onFailure;
            }
            // Told when the writes start failing, not once per job.
            if (!written && !m_failing && tell)
                tell(store.LastError());
            m_failing = !written;
        });
        ++m_posted;
    }
    m_changed.notify_all();
}

void Library::Read(std::function<void(LibraryContents)> done)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back([this, done = std::move(done)](LibraryStore& store) { done(store.Read(highestAtOpen)); });
        ++m_posted;
    }
    m_changed.notify_all();
}

void Library::Flush()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Jobs posted later are not waited for: with 5 posted and 3 done, this returns once m_done
    // reaches 5. Called from within a job it would never return, as that job counts only when
    // over.
    const auto target = m_posted;
    m_changed.wait(lock, [&] { return m_done >= target; });
}

void Library::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
        if (m_jobs.empty())
            return;  // stopping, and everything is written
        auto job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job(*m_store);
        lock.lock();
        ++m_done;
        m_changed.notify_all();
    }
}

}  // namespace library
