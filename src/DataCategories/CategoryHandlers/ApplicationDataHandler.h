#pragma once

#include "Transfer/Model/CategoryTransferHandler.h"

namespace zuvo {

// Application data and preferences ("applicationData"), with the handler protocol's default steps.
class ApplicationDataHandler final : public CategoryTransferHandler {
public:
    explicit ApplicationDataHandler(QString categoryID)
        : m_categoryID(std::move(categoryID))
    {
    }

    QString categoryID() const override { return m_categoryID; }

private:
    QString m_categoryID;
};

} // namespace zuvo
