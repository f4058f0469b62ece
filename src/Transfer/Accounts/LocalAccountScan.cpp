/*
 * Builds the list of local accounts by walking the user database's personal accounts in order,
 * dropping excluded names and entries whose home is not an absolute, existing path, and filling
 * one UserAccount from each remaining entry, the management probe and the home's user folders. The
 * constructors chain down to one: the default takes the machine's database, probe and login name,
 * and the three-argument form takes privilege from the effective user id being 0. run() is const
 * and changes no member.
 */
#include "Transfer/Accounts/LocalAccountScan.h"

#include "Platform/HomePlaces.h"
#include "Platform/HostIdentity.h"
#include "Platform/PathPrefix.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace zuvo {

namespace {

bool isExcludedName(const QString& name)
{
    static const QStringList excluded{QStringLiteral("daemon"), QStringLiteral("nobody"), QStringLiteral("root"),
                                      QStringLiteral("Guest")};
    // A leading underscore excludes any name, "_spool" as much as "_x"; the listed names match
    // only exactly, so "Guest2" or "Root" stays listed.
    return name.startsWith(QLatin1Char('_')) || excluded.contains(name);
}

} // namespace

LocalAccountScan::LocalAccountScan()
    : LocalAccountScan(UserDatabase(), DeviceManagementProbe(), HostIdentity::loginName())
{
}

LocalAccountScan::LocalAccountScan(UserDatabase database, DeviceManagementProbe probe, QString currentUsername)
    : LocalAccountScan(std::move(database), std::move(probe), std::move(currentUsername), ::geteuid() == 0)
{
}

LocalAccountScan::LocalAccountScan(UserDatabase database, DeviceManagementProbe probe, QString currentUsername,
                                   bool privileged)
    : m_database(std::move(database))
    , m_probe(std::move(probe))
    , m_currentUsername(std::move(currentUsername))
    , m_privileged(privileged)
{
}

QList<UserAccount> LocalAccountScan::run() const
{
    QList<UserAccount> accounts;
    for (const UserDatabase::Entry& entry : m_database.personalAccounts()) {
        if (isExcludedName(entry.username))
            continue;
        if (!QDir::isAbsolutePath(entry.homeFolder) || !QFileInfo::exists(entry.homeFolder))
            continue;
        UserAccount account;
        account.username = entry.username;
        // An empty real name falls back to the username, so fullName is empty only when the
        // username is.
        account.fullName = entry.realName.isEmpty() ? entry.username : entry.realName;
        // Normalised once here because the network-home test and the user-folder lookup below both
        // work from this path.
        account.homeFolder = PathPrefix::normalised(entry.homeFolder);
        account.isMDMManaged = m_probe.hasAccountManagedPreferences(entry.username);
        account.isNetworkHome = PathPrefix::contains(QStringLiteral("/Network/Servers"), account.homeFolder);
        account.isCurrentUser = entry.username == m_currentUsername;
        account.userFolders = HomePlaces::userFoldersByKind(account.homeFolder);
        // The current user never gets a reason, even when its home cannot be read.
        if (!account.isCurrentUser) {
            // Another account's home is read whole only by root; even then one it cannot open
            // stays where it is.
            const bool readable =
                ::access(QFile::encodeName(account.homeFolder).constData(), R_OK | X_OK) == 0;
            // Unprivileged, every other account gets a reason whatever the readability check
            // found: %1 is the running user, %2 the listed one, used twice.
            if (!m_privileged) {
                account.unavailableReason = QStringLiteral("zuvo runs as %1: log in as %2 to move %2's home")
                                                .arg(m_currentUsername, account.username);
            } else if (!readable) {
                // Privileged but refused read or search on the home folder itself; folders inside
                // it are not checked here.
                account.unavailableReason = QStringLiteral("zuvo cannot read %1's home").arg(account.username);
            }
        }
        accounts.append(std::move(account));
    }
    return accounts;
}

} // namespace zuvo
