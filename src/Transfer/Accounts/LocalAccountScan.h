#pragma once

#include "Platform/DeviceManagementProbe.h"
#include "Platform/UserDatabase.h"
#include "Transfer/Accounts/UserAccount.h"

#include <QList>
#include <QString>

namespace zuvo {

// Lists the local accounts that can send or receive a migration. A scan only reads the user
// database and the file system and blocks while it does, so it runs off the main thread; the
// object is copied into the worker and shares nothing.
class LocalAccountScan {
public:
    // The machine's own user database and management probe, for the user running the process.
    LocalAccountScan();
    LocalAccountScan(UserDatabase database, DeviceManagementProbe probe, QString currentUsername);

    // People's accounts in the database's order, without the names that start with "_", the
    // names "daemon", "nobody", "root" and "Guest" (compared exactly), and accounts whose home
    // folder does not exist. Never fails: an unreadable database lists nothing.
    QList<UserAccount> run() const;

private:
    UserDatabase m_database;
    DeviceManagementProbe m_probe;
    QString m_currentUsername;
};

} // namespace zuvo
