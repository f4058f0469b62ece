#include "Transfer/Files/ConflictResolver.h"

#include "Platform/ConfinedFolder.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>

namespace zuvo {

namespace {

struct Existing {
    bool exists = false;
    std::optional<QDateTime> modified;
};

Existing inspect(const QString& path, const std::optional<QString>& keptHome)
{
    struct stat info {};
    // In a kept home what lies at the path counts, a link too; elsewhere the user's own link
    // counts as what it leads to.
    const int looked = keptHome ? ConfinedFolder::statusOf(keptHome, path, info)
                                : ::stat(QFile::encodeName(path).constData(), &info);
    if (looked != 0) {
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
                                           const std::optional<QDateTime>& sourceModified, ConflictPolicy policy,
                                           const std::optional<QString>& keptHome)
{
    const Existing existing = inspect(destinationPath, keptHome);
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
