#pragma once

#include <QtGlobal>

#include <csignal>

#include <sys/resource.h>

namespace zuvo::test {

// While it lives, this process cannot write a file past `bytes`: such a write fails with "File
// too large", as on a disk that cannot take the file.
class FileSizeLimit {
public:
    explicit FileSizeLimit(quint64 bytes)
    {
        if (::getrlimit(RLIMIT_FSIZE, &m_saved) != 0)
            return;
        struct rlimit limited = m_saved;
        limited.rlim_cur = bytes;
        ::signal(SIGXFSZ, SIG_IGN);
        m_set = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        if (m_set)
            ::setrlimit(RLIMIT_FSIZE, &m_saved);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool isSet() const { return m_set; }

private:
    struct rlimit m_saved {};
    bool m_set = false;
};

} // namespace zuvo::test
