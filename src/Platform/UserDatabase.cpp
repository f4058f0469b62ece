/*
 * Turns account records into entries, group memberships or the list of people's accounts. The
 * records come from a passwd-format file through fgetpwent_r, or from the system's name services
 * through getpwent_r. forEachRecord picks the source and hands every record to a callback, and
 * readRecords does the buffer growth that both sources share. Each public call reads the whole
 * database again. Only the system walk takes the mutex, because a file walk has its own FILE
 * cursor.
 */
#include "Platform/UserDatabase.h"

#include <QFile>
#include <QMutex>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <vector>

namespace zuvo {

namespace {

// getpwent walks one process-wide cursor; two walks at once would skip each other's records.
QMutex g_enumerationMutex;

UserDatabase::Entry entryOf(const passwd& record)
{
    UserDatabase::Entry entry;
    // A null field becomes an empty string. realName keeps only the text before the first comma of
    // GECOS, so "Admin,Room 4,," gives "Admin".
    entry.username = QString::fromUtf8(record.pw_name ? record.pw_name : "");
    entry.uid = record.pw_uid;
    const QString gecos = QString::fromUtf8(record.pw_gecos ? record.pw_gecos : "");
    entry.realName = gecos.section(QLatin1Char(','), 0, 0).trimmed();
    // The home folder is decoded with the local file-name encoding, while names and GECOS are read
    // as UTF-8.
    entry.homeFolder = QFile::decodeName(record.pw_dir ? record.pw_dir : "");
    return entry;
}

// Hands each record `next` (a reentrant getpwent variant) reads to `take` until the end,
// growing the buffer for records that do not fit.
template<typename Next, typename Take>
void readRecords(Next next, Take take)
{
    std::vector<char> buffer(4096);
    for (;;) {
        passwd record {};
        passwd* result = nullptr;
        const int error = next(&record, buffer.data(), buffer.size(), &result);
        // ERANGE means the record did not fit. The buffer doubles (4096, 8192, ...) up to 1 MiB,
        // and the same record is asked for again. If ERANGE comes back once the buffer is 1 MiB,
        // the walk ends like on any other error.
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // Any other error, or a null result at the end of the records, stops the walk. Records
        // read before that point have already been handed on.
        if (error != 0 || !result)
            break;
        take(record);
    }
}

} // namespace

UserDatabase::UserDatabase(Locations locations)
    : m_locations(std::move(locations))
{
}

template<typename Take>
void UserDatabase::forEachRecord(Take take) const
{
    if (!m_locations.passwdFile.isEmpty()) {
        // The "e" mode sets close-on-exec. A file that cannot be opened yields no records at all;
        // the walk does not fall back to the system's database.
        FILE* file = std::fopen(QFile::encodeName(m_locations.passwdFile).constData(), "re");
        if (!file)
            return;
        readRecords([file](passwd* record, char* buffer, size_t size, passwd** result) {
            return ::fgetpwent_r(file, record, buffer, size, result);
        }, take);
        std::fclose(file);
        return;
    }
    // The lock is held from setpwent to endpwent, so the whole walk runs on one rewound cursor.
    const QMutexLocker lock(&g_enumerationMutex);
    ::setpwent();
    readRecords([](passwd* record, char* buffer, size_t size, passwd** result) {
        return ::getpwent_r(record, buffer, size, result);
    }, take);
    ::endpwent();
}

QList<UserDatabase::Entry> UserDatabase::allEntries() const
{
    QList<Entry> entries;
    forEachRecord([&](const passwd& record) { entries.append(entryOf(record)); });
    return entries;
}

QList<uid_t> UserDatabase::membersOfGroup(gid_t group) const
{
    QList<uid_t> members;
    QByteArrayList listed;
    std::vector<char> buffer(16384);
    struct group record {};
    struct group* found = nullptr;
    // This uses the same growth as readRecords. On failure found is null, so only accounts whose
    // primary group this is are counted.
    while (::getgrgid_r(group, &record, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    for (char** member = found ? found->gr_mem : nullptr; member && *member; ++member)
        listed.append(QByteArray(*member));
    // Members are taken from the passwd walk. A listed name with no passwd record adds nothing,
    // and a record that is both primary and listed is added once.
    forEachRecord([&](const passwd& record) {
        if (record.pw_gid == group || listed.contains(QByteArray(record.pw_name)))
            members.append(record.pw_uid);
    });
    return members;
}

QList<UserDatabase::Entry> UserDatabase::personalAccounts() const
{
    // firstUserUid is read once, before the walk, so login.defs is read a single time. Entries
    // keep the database's order.
    const uid_t first = firstUserUid();
    QList<Entry> accounts;
    for (Entry& entry : allEntries()) {
        if (entry.uid >= first)
            accounts.append(std::move(entry));
    }
    return accounts;
}

uid_t UserDatabase::firstUserUid() const
{
    // A missing login.defs gives the default. The first UID_MIN line decides: if its value does
    // not parse, the default is used and no later line is tried.
    QFile file(m_locations.loginDefs);
    if (!file.open(QIODevice::ReadOnly))
        return kDefaultFirstUserUid;
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    for (const QByteArray& raw : file.readAll().split('\n')) {
        // Fields are split on any run of whitespace, so "UID_MIN   1000" gives two fields. In a
        // commented line the first field is "#", which never matches.
        const QStringList fields = QString::fromUtf8(raw).trimmed().split(whitespace, Qt::SkipEmptyParts);
        if (fields.size() < 2 || fields.first() != QLatin1String("UID_MIN"))
            continue;
        bool ok = false;
        // The configuration accepts octal and hexadecimal numbers as well.
        const uint value = fields.at(1).toUInt(&ok, 0);
        // Base 0 reads both "0x3E8" and "01750" as 1000.
        return ok ? uid_t(value) : kDefaultFirstUserUid;
    }
    return kDefaultFirstUserUid;
}

} // namespace zuvo
