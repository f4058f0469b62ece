#pragma once

#include "Transfer/Accounts/LocalAccountScan.h"
#include "Transfer/Accounts/PathRewriteLog.h"
#include "Transfer/Accounts/UserAccount.h"
#include "Transfer/Accounts/UserMapping.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace zuvo {

// The account mapper: lists the local accounts, chooses (or is told) the source and the
// destination account, holds the resulting mapping, and rewrites paths of the old home inside
// received property lists and text files. One per process, on the main thread; every
// observable property notifies only when its value changes.
//
// Both rewrite operations do nothing without a mapping or when the mapping's two homes are
// equal. They rewrite a file in place, atomically, keeping its mode, and only when something
// changed; they never fail, and every rewrite made is returned and appended to rewriteLogs().
class UserAccountMapper : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)

public:
    // Scans the machine's own accounts.
    explicit UserAccountMapper(QObject* parent = nullptr);
    explicit UserAccountMapper(LocalAccountScan scan, QObject* parent = nullptr);

    // The accounts offered on each side. A scan sets both to its result; screens may set them
    // directly (demonstration data).
    const QList<UserAccount>& sourceAccounts() const { return m_sourceAccounts; }
    void setSourceAccounts(const QList<UserAccount>& accounts);
    const QList<UserAccount>& destinationAccounts() const { return m_destinationAccounts; }
    void setDestinationAccounts(const QList<UserAccount>& accounts);

    // The accounts chosen on each side, by the user or by autoSelectIfObvious().
    const std::optional<UserAccount>& selectedSourceAccount() const { return m_selectedSourceAccount; }
    void setSelectedSourceAccount(const std::optional<UserAccount>& account);
    const std::optional<UserAccount>& selectedDestinationAccount() const { return m_selectedDestinationAccount; }
    void setSelectedDestinationAccount(const std::optional<UserAccount>& account);

    // The current mapping: made by createMapping(), or set by an unattended migration.
    const std::optional<UserMapping>& mapping() const { return m_mapping; }
    void setMapping(const std::optional<UserMapping>& mapping);

    // True while a scan runs.
    bool isScanning() const { return m_runningScans > 0; }

    // Every rewrite the operations below made, in the order made.
    const QList<PathRewriteLog>& rewriteLogs() const { return m_rewriteLogs; }

    // Lists the local accounts off the main thread and offers the result on both sides; the
    // selections and the mapping stay as they are. Never fails: a failed scan offers nothing.
    QCoro::Task<> scanLocalAccounts();

    // Chooses both accounts when the choice is obvious and then makes their mapping: the
    // current user on either side, else the first source account, and as destination the only
    // managed account or the only account. False, with nothing changed, when either is missing
    // or a mapping is already there: a scan that ends late must not undo a choice made while it
    // ran (by the person, by managed mode, or on an earlier visit of the screen).
    bool autoSelectIfObvious();

    // Makes, stores and returns the mapping of `source` onto `destination` and selects both.
    // When their homes differ it rewrites the source home into the destination home, then the
    // source user's folder in the users' root into the destination user's. The accounts are
    // taken by value: observers notified on the way may replace the lists they came from.
    UserMapping createMapping(UserAccount source, UserAccount destination);

    // Rewrites the string values of the XML or binary property list at `path` (an absolute
    // path), keeping its format. Dictionary keys and data values stay as they are.
    QList<PathRewriteLog> rewritePlistPaths(const QString& path);
    // Rewrites the file at `path` as UTF-8 text; a file that is not UTF-8 is left alone.
    QList<PathRewriteLog> rewriteTextFilePaths(const QString& path);

Q_SIGNALS:
    void sourceAccountsChanged();
    void destinationAccountsChanged();
    void selectedSourceAccountChanged();
    void selectedDestinationAccountChanged();
    void mappingChanged();
    void isScanningChanged();
    void rewriteLogsChanged();

private:
    // The rules to apply, or nothing when the guard says to leave files alone.
    std::optional<QList<PathRewriteRule>> activeRules() const;
    void appendLogs(const QList<PathRewriteLog>& logs);
    void setRunningScans(int count);

    LocalAccountScan m_scan;
    QList<UserAccount> m_sourceAccounts;
    QList<UserAccount> m_destinationAccounts;
    std::optional<UserAccount> m_selectedSourceAccount;
    std::optional<UserAccount> m_selectedDestinationAccount;
    std::optional<UserMapping> m_mapping;
    int m_runningScans = 0;
    QList<PathRewriteLog> m_rewriteLogs;
};

} // namespace zuvo
