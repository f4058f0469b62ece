#include "Platform/UserDatabase.h"

#include <QFile>
#include <QMutex>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <pwd.h>
#include <vector>

namespace zuvo {

namespace {

// getpwent walks one process-wide cursor; two walks at once would skip each other's records.
QMutex g_enumerationMutex;

UserDatabase::Entry entryOf(const passwd& record)
{
    UserDatabase::Entry entry;
    entry.username = QString::fromUtf8(record.pw_name ? record.pw_name : "");
    entry.uid = record.pw_uid;
    const QString gecos = QString::fromUtf8(record.pw_gecos ? record.pw_gecos : "");
    entry.realName = gecos.section(QLatin1Char(','), 0, 0).trimmed();
    entry.homeFolder = QFile::decodeName(record.pw_dir ? record.pw_dir : "");
    return entry;
}

// Reads records with `next` (a reentrant getpwent variant) until the end, growing the buffer
// for records that do not fit.
template<typename Next>
QList<UserDatabase::Entry> readRecords(Next next)
{
    QList<UserDatabase::Entry> entries;
    std::vector<char> buffer(4096);
    for (;;) {
        passwd record {};
        passwd* result = nullptr;
        const int error = next(&record, buffer.data(), buffer.size(), &result);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || !result)
            break;
        entries.append(entryOf(record));
    }
    return entries;
}

} // namespace

UserDatabase::UserDatabase(Locations locations)
    : m_locations(std::move(locations))
{
}

QList<UserDatabase::Entry> UserDatabase::allEntries() const
{
    if (!m_locations.passwdFile.isEmpty()) {
        FILE* file = std::fopen(QFile::encodeName(m_locations.passwdFile).constData(), "re");
        if (!file)
            return {};
        auto entries = readRecords([file](passwd* record, char* buffer, size_t size, passwd** result) {
            return ::fgetpwent_r(file, record, buffer, size, result);
        });
        std::fclose(file);
        return entries;
    }
    const QMutexLocker lock(&g_enumerationMutex);
    ::setpwent();
    auto entries = readRecords([](passwd* record, char* buffer, size_t size, passwd** result) {
        return ::getpwent_r(record, buffer, size, result);
    });
    ::endpwent();
    return entries;
}

QList<UserDatabase::Entry> UserDatabase::personalAccounts() const
{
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
    QFile file(m_locations.loginDefs);
    if (!file.open(QIODevice::ReadOnly))
        return kDefaultFirstUserUid;
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QStringList fields = QString::fromUtf8(raw).trimmed().split(whitespace, Qt::SkipEmptyParts);
        if (fields.size() < 2 || fields.first() != QLatin1String("UID_MIN"))
            continue;
        bool ok = false;
        // The configuration accepts octal and hexadecimal numbers as well.
        const uint value = fields.at(1).toUInt(&ok, 0);
        return ok ? uid_t(value) : kDefaultFirstUserUid;
    }
    return kDefaultFirstUserUid;
}

} // namespace zuvo
