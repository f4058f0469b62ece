#pragma once

#include "support/RunTask.h"
#include "support/TempDir.h"
#include "Transfer/Accounts/LocalAccountScan.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <chrono>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo::test {

// The accounts of a made-up machine: a user database, homes and per-account managed preferences
// in a folder of the test's own, listed through the real account scan.
class FakeAccounts {
public:
    FakeAccounts() = default;
    FakeAccounts(const FakeAccounts&) = delete;
    FakeAccounts& operator=(const FakeAccounts&) = delete;
    // A held scan still waiting is let go, so that no worker is left blocked.
    ~FakeAccounts() { releaseHeldScan(); }

    // One account whose home is made under the folder unless `withHome` is false; returns the
    // home's path.
    QString add(const QString& name, const QString& realName = {}, bool managed = false, bool withHome = true)
    {
        const QString home = QStringLiteral("homes/") + name;
        if (withHome)
            m_dir.mkdir(home);
        if (managed)
            m_dir.mkdir(QStringLiteral("managed/") + name);
        m_passwd += QStringLiteral("%1:x:%2:%2:%3:%4:/bin/sh\n")
                        .arg(name)
                        .arg(m_nextUid++)
                        .arg(realName, m_dir.file(home))
                        .toUtf8();
        return m_dir.file(home);
    }

    // One account whose home is `home`, made elsewhere.
    void addAt(const QString& name, const QString& home, const QString& realName = {})
    {
        m_passwd += QStringLiteral("%1:x:%2:%2:%3:%4:/bin/sh\n").arg(name).arg(m_nextUid++).arg(realName, home).toUtf8();
    }

    // The scan of these accounts as `currentUser` runs it; `privileged`: as a process of root's.
    LocalAccountScan scan(const QString& currentUser, std::optional<bool> privileged = std::nullopt) const
    {
        m_dir.write(QStringLiteral("passwd"), m_passwd);
        return scanOf(QStringLiteral("passwd"), currentUser, privileged);
    }

    // A scan of these accounts that ends late: it reads the user database through a named pipe,
    // so it waits until releaseHeldScan(), when it reads the accounts added by then. For one scan.
    LocalAccountScan heldScan(const QString& currentUser)
    {
        const QString pipe = m_dir.file(QStringLiteral("held-passwd"));
        if (!m_held && ::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0)
            m_held = true;
        return scanOf(QStringLiteral("held-passwd"), currentUser);
    }

    // Lets the held scan read the user database, once it has begun to wait for it; false when
    // none began waiting in time.
    bool releaseHeldScan()
    {
        if (!m_held)
            return false;
        m_held = false;
        const QByteArray pipe = QFile::encodeName(m_dir.file(QStringLiteral("held-passwd")));
        int fd = -1;
        // Opening the writing end succeeds only while the reading end is open.
        waitUntil([&] {
            if (fd < 0)
                fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return fd >= 0 || errno != ENXIO;
        });
        if (fd < 0)
            return false;
        ::fcntl(fd, F_SETFL, 0);
        const bool written = ::write(fd, m_passwd.constData(), size_t(m_passwd.size())) == m_passwd.size();
        ::close(fd);
        return written;
    }

private:
    LocalAccountScan scanOf(const QString& database, const QString& currentUser,
                            std::optional<bool> privileged = std::nullopt) const
    {
        DeviceManagementProbe::Locations probe;
        probe.managedPreferences = m_dir.file(QStringLiteral("managed/com.zuvo.config.plist"));
        const UserDatabase users({m_dir.file(database), m_dir.file(QStringLiteral("login.defs"))});
        if (privileged)
            return LocalAccountScan(users, DeviceManagementProbe(probe), currentUser, *privileged);
        return LocalAccountScan(users, DeviceManagementProbe(probe), currentUser);
    }

    TempDir m_dir;
    QByteArray m_passwd;
    unsigned m_nextUid = 1100;
    bool m_held = false;
};

} // namespace zuvo::test
