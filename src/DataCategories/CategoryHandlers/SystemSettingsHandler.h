#pragma once

#include "Transfer/Model/CategoryTransferHandler.h"

namespace zuvo {

// System settings ("systemSettings"), with the handler protocol's default steps.
class SystemSettingsHandler final : public CategoryTransferHandler {
public:
    explicit SystemSettingsHandler(QString categoryID)
        : m_categoryID(std::move(categoryID))
    {
    }

    QString categoryID() const override { return m_categoryID; }

private:
    QString m_categoryID;
};

} // namespace zuvo
