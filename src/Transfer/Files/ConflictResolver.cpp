/*
 * Turns what stands at a received file's target into a decision to proceed, replace or skip.
 * look() reads the target with stat, or through ConfinedFolder when a kept home is given, and
 * sorts failures into nothing, unreachable or unknown. decide() applies the conflict policy to
 * that result, and resolve() chains the two. reaches() tests whether a folder can be walked to
 * from a home.
 */
#include "Transfer/Files/ConflictResolver.h"

#include "Platform/ConfinedFolder.h"

#include <QFile>

#include <cerrno>
#include <system_error>
#include <sys/stat.h>

namespace zuvo {

ConflictResolver::Found ConflictResolver::look(const QString& destinationPath, const std::optional<QString>& keptHome)
{
    struct stat info {};
    // In a kept home what lies at the path counts, a link too; elsewhere the user's own link
    // counts as what it leads to.
    const int looked = keptHome ? ConfinedFolder::statusOf(keptHome, destinationPath, info)
                                : ::stat(QFile::encodeName(destinationPath).constData(), &info);
    if (looked != 0) {
        // A missing entry, or a path part that is not a folder, means nothing is there.
        if (errno == ENOENT || errno == ENOTDIR)
            return Found::nothing();
        // A link root does not follow stands on the way: what is behind it is not the file's
        // place.
        if (errno == ELOOP)
            return Found::unreachable();
        // Any other failure, such as permission denied, leaves existence unknown.
        return Found::unknown();
    }
    // Whole milliseconds: tv_sec 1000 with tv_nsec 2,500,000 gives 1,000,002 ms.
    const qint64 msecs = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
    // Only a regular file reports a size, so nothing else can pass looksLikeCopyOf.
    return Found::something(QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC),
                            S_ISREG(info.st_mode) ? std::optional(quint64(info.st_size)) : std::nullopt);
}

bool ConflictResolver::Found::looksLikeCopyOf(quint64 sourceSize, const std::optional<QDateTime>& sourceModified) const
{
    // Both times must be known and match to the second: 10:00:00.900 and 10:00:00.100 match, while
    // a missing size never equals sourceSize.
    return state == State::something && size == sourceSize && modified && sourceModified
        && modified->toSecsSinceEpoch() == sourceModified->toSecsSinceEpoch();
}

bool ConflictResolver::reaches(const QString& home, const QString& folder)
{
    try {
        ConfinedFolder::open(home, folder);
    } catch (const std::system_error& error) {
        // Only ELOOP means the walk stopped at a link; any other system error still counts as
        // reaching.
        return error.code().value() != ELOOP;
    }
    return true;
}

ConflictDecision ConflictResolver::decide(const Found& found, const std::optional<QDateTime>& sourceModified,
                                          ConflictPolicy policy)
{
    if (found.state == Found::State::nothing || found.state == Found::State::unreachable)
        return ConflictDecision::proceed();
    // Proceeds, flagged existenceUnknown.
    if (found.state == Found::State::unknown)
        return ConflictDecision::unchecked();

    switch (policy) {
    case ConflictPolicy::overwrite:
        return ConflictDecision::replace();
    case ConflictPolicy::keepNewer:
        // Without both valid times, newer cannot be judged, so the file is skipped.
        if (!sourceModified || !sourceModified->isValid() || !found.modified)
            return ConflictDecision::skip(QStringLiteral("missing mtime, defaulting to skip"));
        // Strictly newer: equal times fall through to the skip.
        if (*sourceModified > *found.modified)
            return ConflictDecision::replace();
        return ConflictDecision::skip(QStringLiteral("destination is newer"));
    case ConflictPolicy::skip:
    // Ask behaves like skip here; both end in the shared skip, whose reason names the policy.
    case ConflictPolicy::ask:
        break;
    }
    return ConflictDecision::skip(QStringLiteral("destination exists, policy=") + enumToString(policy));
}

ConflictDecision ConflictResolver::resolve(const QString& destinationPath,
                                           const std::optional<QDateTime>& sourceModified, ConflictPolicy policy,
                                           const std::optional<QString>& keptHome)
{
    return decide(look(destinationPath, keptHome), sourceModified, policy);
}

} // namespace zuvo
