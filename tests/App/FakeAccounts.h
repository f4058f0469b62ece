#pragma once

#include "support/TempDir.h"
#include "Transfer/Accounts/LocalAccountScan.h"

#include <QByteArray>
#include <QString>

namespace zuvo::test {

// The accounts of a made-up machine: a user database, homes and per-account managed preferences
// in a folder of the test's own, listed through the real account scan.
class FakeAccounts {
public:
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

    // The scan of these accounts as `currentUser` runs it.
    LocalAccountScan scan(const QString& currentUser) const
    {
        m_dir.write(QStringLiteral("passwd"), m_passwd);
        DeviceManagementProbe::Locations probe;
        probe.managedPreferences = m_dir.file(QStringLiteral("managed/com.zuvo.config.plist"));
        const UserDatabase database({m_dir.file(QStringLiteral("passwd")), m_dir.file(QStringLiteral("login.defs"))});
        return LocalAccountScan(database, DeviceManagementProbe(probe), currentUser);
    }

private:
    TempDir m_dir;
    QByteArray m_passwd;
    unsigned m_nextUid = 1100;
};

} // namespace zuvo::test
