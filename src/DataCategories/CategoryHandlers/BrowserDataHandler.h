#pragma once

#include "Transfer/Model/CategoryTransferHandler.h"

namespace zuvo {

// Browser data ("browserData"), with the handler protocol's default steps.
class BrowserDataHandler final : public CategoryTransferHandler {
public:
    explicit BrowserDataHandler(QString categoryID)
        : m_categoryID(std::move(categoryID))
    {
    }

    QString categoryID() const override { return m_categoryID; }

private:
    QString m_categoryID;
};

} // namespace zuvo
