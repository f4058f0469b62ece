#pragma once

#include <QList>
#include <QString>

#include <sys/types.h>

namespace zuvo {

// The machine's user database (the passwd records of every name service, through getpwent).
// Tests read a passwd-format file instead. Safe on any thread.
class UserDatabase {
public:
    struct Locations {
        // A passwd-format file read in place of the system's database; empty reads the system's.
        QString passwdFile;
        // Where the first uid given to people's accounts is configured (UID_MIN).
        QString loginDefs = QStringLiteral("/etc/login.defs");
    };

    // One account record.
    struct Entry {
        QString username;
        uid_t uid = 0;
        // The first field of the comment (GECOS) field, trimmed; empty when none is recorded.
        QString realName;
        // The home folder as recorded.
        QString homeFolder;

        bool operator==(const Entry&) const = default;
    };

    // The first uid of people's accounts when the configuration names none.
    static constexpr uid_t kDefaultFirstUserUid = 1000;

    UserDatabase() = default;
    explicit UserDatabase(Locations locations);

    // The accounts of people, in the database's order. Accounts of the system and of services
    // (uid below firstUserUid()) are left out: their homes (/bin, /var/www, ...) exist but no
    // one migrates into them. Records that do not parse are passed over.
    QList<Entry> personalAccounts() const;

    // UID_MIN of the login configuration, else kDefaultFirstUserUid.
    uid_t firstUserUid() const;

    // Every account of the group `group`: those whose own group it is and those the group's
    // record lists, system accounts included.
    QList<uid_t> membersOfGroup(gid_t group) const;

private:
    QList<Entry> allEntries() const;
    template<typename Take>
    void forEachRecord(Take take) const;

    Locations m_locations;
};

} // namespace zuvo
