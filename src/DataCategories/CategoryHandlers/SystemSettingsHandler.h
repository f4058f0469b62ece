#pragma once

#include "Transfer/Model/CategoryTransferHandler.h"

namespace zuvo {

// System settings ("systemSettings"): the handler protocol's default steps, and on the destination
// the old account's paths rewritten inside the received files.
class SystemSettingsHandler final : public CategoryTransferHandler {
public:
    explicit SystemSettingsHandler(QString categoryID)
        : m_categoryID(std::move(categoryID))
    {
    }

    QString categoryID() const override { return m_categoryID; }

    // Rewrites the old account's paths inside the received settings files.
    QCoro::Task<> finishImport(CategoryImport import) const override
    {
        import.rewriteSettingsFiles();
        co_return;
    }

private:
    QString m_categoryID;
};

} // namespace zuvo
