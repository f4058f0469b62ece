/*
 * Looks accounts up in the system's account database through the reentrant getpwuid_r, getpwnam_r
 * and getgrouplist calls, so lookups share no static buffer. Every lookup ends in of(): named()
 * resolves the name to a uid first, and running() passes the effective uid.
 */
#include "Platform/AccountIdentity.h"

#include <QFile>

#include <cerrno>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace zuvo {

std::optional<AccountIdentity> AccountIdentity::of(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd record {};
    passwd* found = nullptr;
    // The buffer doubles while the call reports ERANGE: 16 KiB, 32 KiB and so on up to 1 MiB,
    // after which the last result stands.
    while (::getpwuid_r(uid, &record, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (!found)
        return std::nullopt;

    AccountIdentity account;
    account.name = QFile::decodeName(record.pw_name);
    account.uid = record.pw_uid;
    account.gid = record.pw_gid;
    account.homeFolder = QFile::decodeName(record.pw_dir ? record.pw_dir : "");
    int count = 32;
    account.groups.resize(size_t(count));
    // A negative result means the array was too small, and count then holds the size needed; the
    // final resize trims the array to the groups actually found.
    while (::getgrouplist(record.pw_name, record.pw_gid, account.groups.data(), &count) < 0)
        account.groups.resize(size_t(count));
    account.groups.resize(size_t(count));
    return account;
}

std::optional<AccountIdentity> AccountIdentity::named(const QString& name)
{
    std::vector<char> buffer(16384);
    passwd record {};
    passwd* found = nullptr;
    const QByteArray encoded = QFile::encodeName(name);
    while (::getpwnam_r(encoded.constData(), &record, buffer.data(), buffer.size(), &found) == ERANGE
           && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (!found)
        return std::nullopt;
    return of(record.pw_uid);
}

std::optional<AccountIdentity> AccountIdentity::running()
{
    return of(::geteuid());
}

} // namespace zuvo
