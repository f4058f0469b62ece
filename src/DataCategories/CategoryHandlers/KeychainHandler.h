#pragma once

#include "Transfer/Model/CategoryTransferHandler.h"
#include "Platform/Json.h"
#include "Platform/SecretStore.h"

#include <QByteArray>

#include <memory>

namespace zuvo {

// Passwords and Keys ("keychain"): the login keyring's files of ~/.local/share/keyrings, listed
// by the shared walk and placed as they are. Beside them the category accepts one export file
// sealed with the transfer key, "zuvo-keychain-export.encrypted": a JSON array with one object
// per item, "_zuvo_class" naming its class ("internet" for an internet password, anything else
// a generic password) and every other key an attribute of the item (one whose "<key>_isData"
// flag is true holds base64 bytes). On the destination each received export is opened, its
// items added to the user's secret store (an existing item is updated), and the file removed.
// Holds the transfer key, which is never logged.
class KeychainHandler final : public CategoryTransferHandler {
public:
    // Lists the category; without the transfer key it imports nothing.
    explicit KeychainHandler(QString categoryID);
    // Imports into the desktop's Secret Service.
    KeychainHandler(QString categoryID, QByteArray sessionKey);
    KeychainHandler(QString categoryID, QByteArray sessionKey, std::shared_ptr<SecretStore> store);

    // Where an export travels.
    static constexpr const char* kExportPath = "~/.local/share/keyrings/zuvo-keychain-export.encrypted";

    QString categoryID() const override { return m_categoryID; }
    const QByteArray& sessionKey() const { return m_sessionKey; }

    // Imports every received export (a file named as kExportPath names it) that exists, in
    // order; the keyring files are left as they were placed. Stops at the first export that
    // fails and throws its error, leaving that file in place: SealedBox::Error when it does not
    // open under the key, JsonError when its content is no JSON, and TransferError
    // encodingError "Invalid keychain export format" when it is no array of objects. Nothing
    // without the transfer key.
    void postImport(const QStringList& receivedFiles, const QString& homeFolder) const override;

private:
    void importKeychain(const QString& file) const;
    void importKeychainItem(const Json& item) const;

    QString m_categoryID;
    QByteArray m_sessionKey;
    std::shared_ptr<SecretStore> m_store;
};

} // namespace zuvo
