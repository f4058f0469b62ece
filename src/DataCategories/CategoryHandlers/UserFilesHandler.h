#pragma once

#include "Transfer/Model/CategoryTransferHandler.h"

namespace zuvo {

// The user's document folders ("userFiles"): listed by the shared walk; on the destination it
// makes sure each received file's folder exists.
class UserFilesHandler final : public CategoryTransferHandler {
public:
    explicit UserFilesHandler(QString categoryID)
        : m_categoryID(std::move(categoryID))
    {
    }

    QString categoryID() const override { return m_categoryID; }

    // Creates the folder of each received file inside `homeFolder`, with its missing parents,
    // each as ConfinedFolder makes them; a folder that cannot be made there is passed over.
    void postImport(const QStringList& receivedFiles, const QString& homeFolder) const override;
    // Only folders are made: no received file changes.
    bool changesReceivedFiles() const override { return false; }

private:
    QString m_categoryID;
};

} // namespace zuvo
