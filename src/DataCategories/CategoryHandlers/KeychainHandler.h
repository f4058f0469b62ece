#pragma once

#include "Transfer/Model/CategoryTransferHandler.h"
#include "Platform/Json.h"
#include "Platform/SecretStore.h"

#include <QByteArray>

#include <memory>

namespace zuvo {

// Secrets ("keychain"), carried as one export file sealed with the transfer key: a JSON array
// with one object per item, "_zuvo_class" naming its class ("internet" for an internet
// password, anything else a generic password) and every other key an attribute of the item
// (one whose "<key>_isData" flag is true holds base64 bytes). On the destination each received
// export is opened, its items added to the user's secret store (an existing item is updated),
// and the file removed. Holds the transfer key, which is never logged.
class KeychainHandler final : public CategoryTransferHandler {
public:
    // Imports into the desktop's Secret Service.
    KeychainHandler(QString categoryID, QByteArray sessionKey);
    KeychainHandler(QString categoryID, QByteArray sessionKey, std::shared_ptr<SecretStore> store);

    // Where the export travels, and the name it is read from on the source.
    static constexpr const char* kExportPath = "~/Library/Keychains/zuvo-keychain-export.encrypted";
    // The size listed for each generic password the store holds.
    static constexpr quint64 kBytesPerItem = 500;

    QString categoryID() const override { return m_categoryID; }
    const QByteArray& sessionKey() const { return m_sessionKey; }

    // The export's one entry, whatever the paths; it is read from "keychain-export.encrypted"
    // in the folder "zuvo-keychain" of the private temporary folder, which nothing here writes.
    QList<TransferManifest::FileItem> enumerateFiles(const QStringList& paths) const override;

    // Imports every received export that exists, in order. Stops at the first that fails and
    // throws its error, leaving that file in place: SealedBox::Error when it does not open
    // under the key, JsonError when its content is no JSON, and TransferError encodingError
    // "Invalid keychain export format" when it is no array of objects.
    void postImport(const QStringList& receivedFiles) const override;

private:
    void importKeychain(const QString& file) const;
    void importKeychainItem(const Json& item) const;

    QString m_categoryID;
    QByteArray m_sessionKey;
    std::shared_ptr<SecretStore> m_store;
};

} // namespace zuvo
