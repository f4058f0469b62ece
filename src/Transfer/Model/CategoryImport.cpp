#include "Transfer/Model/CategoryImport.h"

#include "Platform/ConfinedFolder.h"
#include "Platform/FileSystemIdentity.h"
#include "Platform/Outcome.h"
#include "Transfer/Accounts/ContentRewrite.h"
#include "Transfer/Accounts/UserAccountMapper.h"

#include <QPointer>

#include <optional>
#include <system_error>
#include <vector>

namespace zuvo {

QList<TransferManifest::FileItem> CategoryImport::completedItems() const
{
    QList<TransferManifest::FileItem> completed;
    for (const TransferManifest::FileItem& item : items) {
        if (item.transferStatus == TransferManifest::FileTransferStatus::completed)
            completed.append(item);
    }
    return completed;
}

QCoro::Task<> CategoryImport::rewriteReceivedFiles() const
{
    const std::optional<QList<PathRewriteRule>> rules = mapper ? mapper->rewriteRules() : std::nullopt;
    if (!rules)
        co_return;
    struct File {
        // Where it was written, and as what it was received.
        QString path;
        QString relativePath;
    };
    std::vector<File> files;
    for (const TransferManifest::FileItem& item : completedItems()) {
        if (rewrittenBeforePlacing.contains(item.relativePath))
            continue;
        // A refused path was never written.
        if (const auto file = placement.target(item.relativePath))
            files.push_back({*file, item.relativePath});
    }
    struct Done {
        QList<PathRewriteLog> rewrites;
        QList<AccountedEntry> notRewritten;
    };
    // Reached from the receiving home: a link another account controls there never leads the
    // rewrite elsewhere.
    const std::optional<QString> confinedHome = placement.rule.homeFolder();
    auto rewrite = [files = std::move(files), rules = *rules, category = categoryID, confinedHome] {
        Done done;
        // Root reads and rewrites another account's files as that account.
        std::optional<FileSystemIdentity> acting;
        try {
            acting.emplace(ConfinedFolder::creatorIn(*confinedHome).account);
        } catch (const std::system_error& error) {
            for (const File& file : files)
                done.notRewritten.append({file.relativePath, category, QString::fromUtf8(error.what())});
            return done;
        }
        for (const File& file : files) {
            ContentRewrite::Result result = ContentRewrite::rewrite(file.path, file.relativePath, rules, confinedHome);
            done.rewrites.append(std::move(result.rewrites));
            if (result.notRewritten)
                done.notRewritten.append({file.relativePath, category, *result.notRewritten});
        }
        return done;
    };
    const QPointer<UserAccountMapper> recorder(mapper);
    // Reading every file of a category takes a while: the main thread goes on meanwhile.
    QCoro::Task<Done> rewriting = onThreadPool(std::move(rewrite));
    const Done done = co_await std::move(rewriting);
    if (recorder)
        recorder->recordRewrites(done.rewrites, done.notRewritten);
}

} // namespace zuvo
