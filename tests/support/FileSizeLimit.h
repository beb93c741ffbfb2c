#pragma once
// A disk that fills up, for as long as the object lives: files of this
// process cannot grow past `bytes` (RLIMIT_FSIZE). A write that would go
// past fails with EFBIG, as the signal the system sends then is ignored.
#include <csignal>

#include <sys/resource.h>

class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_oldLimit);
        rlimit limit = m_oldLimit;
        limit.rlim_cur = bytes;
        m_set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_oldLimit);
        std::signal(SIGXFSZ, m_oldSignal);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // False when the limit could not be set: the test cannot run.
    bool Set() const { return m_set; }

private:
    rlimit m_oldLimit{};
    void (*m_oldSignal)(int) = SIG_DFL;
    bool m_set = false;
};
