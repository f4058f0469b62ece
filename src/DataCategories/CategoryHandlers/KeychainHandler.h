#pragma once

#include "Transfer/Model/CategoryTransferHandler.h"

#include <QByteArray>

namespace zuvo {

// Secrets ("keychain"), with the handler protocol's default steps. Holds the transfer key
// derived from pairing; the key is never logged.
class KeychainHandler final : public CategoryTransferHandler {
public:
    KeychainHandler(QString categoryID, QByteArray sessionKey)
        : m_categoryID(std::move(categoryID))
        , m_sessionKey(std::move(sessionKey))
    {
    }

    QString categoryID() const override { return m_categoryID; }
    const QByteArray& sessionKey() const { return m_sessionKey; }

private:
    QString m_categoryID;
    QByteArray m_sessionKey;
};

} // namespace zuvo
