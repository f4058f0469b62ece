#pragma once

#include "Transfer/Accounts/FilePlacement.h"
#include "Transfer/Accounts/UserMapping.h"
#include "Transfer/Model/TransferManifest.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace zuvo {

class HelperInstaller;
class UserAccountMapper;

// What the destination gives a category's post-processing on the main thread once all of the
// category's files have arrived (CategoryTransferHandler::finishImport).
struct CategoryImport {
    QString categoryID;
    // The category's items in manifest order, with the status each reached in this transfer.
    QList<TransferManifest::FileItem> items;
    // Where the received files were written.
    FilePlacement placement;
    // The account mapping confirmed for this transfer, if any.
    std::optional<UserMapping> mapping;
    // Rewrites the old account's paths inside received files; null when no mapping was confirmed.
    UserAccountMapper* mapper = nullptr;
    // The privileged helper's client.
    HelperInstaller* helper = nullptr;
    // The relative paths of the files rewritten before they were placed, which are left alone.
    QSet<QString> rewrittenBeforePlacing;

    // What the post-processing could not do to a received file, shown as an issue of the
    // category. Copies of the import share them.
    struct Issue {
        // The file's relative path, as in the manifest.
        QString path;
        QString reason;
    };
    std::shared_ptr<QList<Issue>> issues = std::make_shared<QList<Issue>>();

    // A received file the post-processing took in and removed (settings loaded into the
    // desktop's store): what it did stays, whatever becomes of the transfer.
    struct Applied {
        // The file's relative path, as in the manifest.
        QString path;
        // What was applied, as both sides name it (settings by their folder).
        QString name;
    };
    std::shared_ptr<QList<Applied>> applied = std::make_shared<QList<Applied>>();

    QList<TransferManifest::FileItem> completedItems() const;
    // Rewrites the old home's paths inside every completed file where it was written, as its
    // form allows (ContentRewrite), off the main thread, but those rewritten before they were
    // placed, and records what was rewritten and what was left as it was in the mapper. Nothing
    // unless the mapper holds a mapping with rules.
    QCoro::Task<> rewriteReceivedFiles() const;
};

} // namespace zuvo
