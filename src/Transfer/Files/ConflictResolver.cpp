#include "Transfer/Files/ConflictResolver.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>

namespace zuvo {

namespace {

struct Existing {
    bool exists = false;
    std::optional<QDateTime> modified;
};

Existing inspect(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        // Something we cannot inspect may still be there; only a clear "no such file" is absence.
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        return {true, std::nullopt};
    }
    const qint64 msecs = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
    return {true, QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC)};
}

} // namespace

ConflictDecision ConflictResolver::resolve(const QString& destinationPath,
                                           const std::optional<QDateTime>& sourceModified, ConflictPolicy policy)
{
    const Existing existing = inspect(destinationPath);
    if (!existing.exists)
        return ConflictDecision::proceed();

    switch (policy) {
    case ConflictPolicy::overwrite:
        return ConflictDecision::replace();
    case ConflictPolicy::keepNewer:
        if (!sourceModified || !sourceModified->isValid() || !existing.modified)
            return ConflictDecision::skip(QStringLiteral("missing mtime, defaulting to skip"));
        if (*sourceModified > *existing.modified)
            return ConflictDecision::replace();
        return ConflictDecision::skip(QStringLiteral("destination is newer"));
    case ConflictPolicy::skip:
    case ConflictPolicy::ask:
        break;
    }
    return ConflictDecision::skip(QStringLiteral("destination exists, policy=") + enumToString(policy));
}

} // namespace zuvo
