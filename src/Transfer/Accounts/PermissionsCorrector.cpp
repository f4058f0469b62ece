/*
 * Hands received files over to the home's owner. correctOwnership resets the shown state, keeps
 * only paths that lie inside the home, then changes ownership through the privileged helper in
 * batches or, with no helper, directly. Running, files processed, the total and the errors are
 * properties whose changes are signalled, so a view can follow the work as it goes.
 */
#include "Transfer/Accounts/PermissionsCorrector.h"

#include "Platform/ConfinedFolder.h"
#include "Platform/PropertyUpdate.h"
#include "Platform/Log.h"
#include "Platform/PathPrefix.h"
#include "Platform/SystemErrorText.h"
#include "Transfer/Accounts/ReceivedPathRule.h"

#include <QFile>
#include <QPointer>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace zuvo {

ZUVO_LOGGING_CATEGORY(lcPermissions, "Permissions")

PermissionsCorrector::PermissionsCorrector(HelperInstaller& helper, QObject* parent)
    : QObject(parent)
    , m_helper(helper)
{
}

void PermissionsCorrector::setRunning(bool running)
{
    updateProperty(this, m_isRunning, running, &PermissionsCorrector::runningChanged);
}

void PermissionsCorrector::setFilesProcessed(qint64 count)
{
    updateProperty(this, m_filesProcessed, count, &PermissionsCorrector::filesProcessedChanged);
}

void PermissionsCorrector::addError(QString path, QString error)
{
    m_errors.append({std::move(path), std::move(error)});
    Q_EMIT errorsChanged();
}

QCoro::Task<> PermissionsCorrector::correctOwnership(QString homeFolder, QString ownerUsername,
                                                     QStringList transferredPaths)
{
    // The QPointer turns null if this object is destroyed while a co_await is pending; every
    // resume checks it and returns before touching any member.
    const QPointer<PermissionsCorrector> self(this);
    setRunning(true);
    m_errors.clear();
    Q_EMIT errorsChanged();
    setFilesProcessed(0);
    // The total is signalled only when it differs from the previous run's.
    if (m_totalFiles != transferredPaths.size()) {
        m_totalFiles = transferredPaths.size();
        Q_EMIT totalFilesChanged();
    }
    qCInfo(lcPermissions, "Correcting ownership for %lld paths → %s", qlonglong(transferredPaths.size()),
           Log::privateUtf8(ownerUsername).constData());

    const ReceivedPathRule rule(homeFolder);
    QStringList kept;
    for (const QString& path : std::as_const(transferredPaths)) {
        // A tilde path such as "~/.ssh/config" is resolved against the home; one the rule refuses
        // is dropped without an error.
        if (path.startsWith(QLatin1Char('~'))) {
            if (const auto resolved = rule.resolve(path))
                kept.append(*resolved);
        } else if (PathPrefix::normalised(path) == path && PathPrefix::contains(rule.homeFolder(), path)) {
            kept.append(path);
        }
    }

    const auto helper = co_await m_helper.getHelperIfAvailable();
    if (!self)
        co_return;
    if (helper) {
        co_await correctViaHelper(kept, ownerUsername);
        if (!self)
            co_return;
    } else {
        qCCritical(lcPermissions, "Privileged helper not available — falling back to direct chown (may fail)");
        // Without the helper the process changes owners itself, which succeeds only where it has
        // the right to.
        correctDirect(rule.homeFolder(), kept, ownerUsername);
    }
    qCInfo(lcPermissions, "Ownership correction complete: %lld files, %lld errors", qlonglong(m_filesProcessed),
           qlonglong(m_errors.size()));
    setRunning(false);
}

QCoro::Task<> PermissionsCorrector::correctViaHelper(QStringList paths, QString username)
{
    const QPointer<PermissionsCorrector> self(this);
    // With batches of 100, 250 paths make three calls labelled 0..100, 100..200 and 200..250, the
    // end excluded.
    for (qsizetype start = 0; start < paths.size(); start += kBatchSize) {
        const qsizetype end = std::min(start + kBatchSize, paths.size());
        const QStringList batch = paths.mid(start, end - start);
        const QString label = QStringLiteral("batch %1..%2").arg(start).arg(end);
        // The batch and username are captured by value, so the request holds its own copies
        // however long the helper takes to run it.
        HelperInstaller::Body<HelperReply> request = [batch, username](ZuvoHelperProtocol& helper,
                                                                       std::function<void(HelperReply)> done) {
            helper.correctOwnership(batch, username, std::move(done));
        };
        const std::optional<std::chrono::milliseconds> timeout = kBatchTimeout;
        std::optional<HelperReply> reply;
        QString failure;
        try {
            // A HelperError leaves reply empty and its description becomes the batch's error;
            // later batches are still sent.
            reply = co_await m_helper.call<HelperReply>(timeout, std::move(request));
        } catch (const HelperError& error) {
            failure = error.description();
        }
        if (!self)
            co_return;
        if (!reply) {
            qCCritical(lcPermissions, "Helper chown batch %lld..%lld failed: %s", qlonglong(start), qlonglong(end),
                      Log::privateUtf8(failure).constData());
            addError(label, failure);
        } else if (reply->success) {
            // A successful batch counts all its paths; a failed one counts none, and its label
            // stands for them in the errors.
            setFilesProcessed(m_filesProcessed + batch.size());
        } else {
            // A refused batch that gives no message is recorded as "Unknown error".
            const QString message = reply->message.value_or(QStringLiteral("Unknown error"));
            qCCritical(lcPermissions, "Helper chown batch failed: %s", Log::privateUtf8(message).constData());
            addError(label, message);
        }
    }
}

void PermissionsCorrector::correctDirect(const QString& homeFolder, const QStringList& paths, const QString& username)
{
    // An unknown user ends the run with one error under an empty path; no file is touched and the
    // count stays as it was.
    const passwd* account = ::getpwnam(QFile::encodeName(username).constData());
    if (!account) {
        addError(QString(), QStringLiteral("Could not resolve user ID for ") + username);
        return;
    }
    const uid_t uid = account->pw_uid;
    const gid_t gid = account->pw_gid;
    // Counting starts from the current total and is published once after the loop, emitting at
    // most one change signal.
    qint64 processed = m_filesProcessed;
    for (const QString& path : paths) {
        // Never through a symbolic link, at the file or on the way to it from the home: a link
        // planted in the home must not hand its target over.
        int error = 0;
        try {
            // ConfinedFolder opens the parent folder from the home without following links on the
            // way; its refusal arrives as a system_error whose code becomes this path's error.
            const auto [folder, name] = ConfinedFolder::openParent(homeFolder, path);
            // AT_SYMLINK_NOFOLLOW makes a link at the final name change owner itself instead of
            // passing ownership to its target.
            if (::fchownat(folder.fd(), name.constData(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0)
                error = errno;
        } catch (const std::system_error& failure) {
            error = failure.code().value();
        }
        if (error == 0)
            ++processed;
        else
            addError(path, systemErrorText(error));
    }
    setFilesProcessed(processed);
}

} // namespace zuvo
