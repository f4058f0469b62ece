#pragma once

#include "Platform/DeviceManagementProbe.h"
#include "Platform/UserDatabase.h"
#include "Transfer/Wire/UserAccount.h"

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
    // `privileged`: the process runs as root; without it, as the process does.
    LocalAccountScan(UserDatabase database, DeviceManagementProbe probe, QString currentUsername);
    LocalAccountScan(UserDatabase database, DeviceManagementProbe probe, QString currentUsername, bool privileged);

    // People's accounts in the database's order, without the names that start with "_", the
    // names "daemon", "nobody", "root" and "Guest" (compared exactly), and accounts whose home
    // folder does not exist. Never fails: an unreadable database lists nothing.
    //
    // A source moves only a home it may read whole, so an account says why its home cannot be
    // moved from here (`unavailableReason`) unless it is the current user's or a privileged
    // process may read its home: "zuvo runs as ann: log in as carl to move carl's home".
    QList<UserAccount> run() const;

private:
    UserDatabase m_database;
    DeviceManagementProbe m_probe;
    QString m_currentUsername;
    bool m_privileged;
};

} // namespace zuvo
