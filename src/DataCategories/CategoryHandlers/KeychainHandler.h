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
// items added to the running user's secret store (an existing item is updated), and the file
// removed; what could not be added is an issue of the category. An export received into
// another account's home is not imported: a keyring takes items only from its own account's
// session, and they never go into the running user's. Holds the transfer key, which is never
// logged.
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

    // Imports each completed export (a file named as kExportPath names it) placed in the
    // running user's home; the keyring files are left as they were placed. An export that
    // cannot be read, items the store refused, and an export for another account are issues of
    // the import. Nothing without the transfer key.
    QCoro::Task<> finishImport(CategoryImport import) const override;

    // The items of one export and how many of them the store refused.
    struct Imported {
        qsizetype items = 0;
        qsizetype refused = 0;
    };
    // Imports the export at `file`, a file of the home `home` read as HomeFileReader reads one,
    // into the store and removes the file. Throws, leaving the file in place: SealedBox::Error
    // when it does not open under the key, JsonError when its content is no JSON, TransferError
    // encodingError "Invalid keychain export format" when it is no array of objects,
    // TransferError fileSkipped when it is passed over (no regular file, too large),
    // std::system_error when it is not there.
    Imported importExport(const QString& home, const QString& file) const;

private:
    // Whether the store took the item (an item it knew is updated).
    bool importKeychainItem(const Json& item) const;

    QString m_categoryID;
    QByteArray m_sessionKey;
    std::shared_ptr<SecretStore> m_store;
};

} // namespace zuvo
