#pragma once

#include "Transfer/Accounts/PathRewriteLog.h"
#include "Transfer/Accounts/UserMapping.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace zuvo {

// The account mapper: holds the confirmed mapping of the source account onto a destination
// account, and rewrites paths of the old home inside received property lists and text files.
// One per process, on the main thread.
//
// Both rewrite operations do nothing without a mapping or when the mapping's two homes are
// equal. They rewrite a file in place, atomically, keeping its mode, and only when something
// changed; they never fail, and every rewrite made is returned and appended to rewriteLogs().
class UserAccountMapper : public QObject {
    Q_OBJECT

public:
    explicit UserAccountMapper(QObject* parent = nullptr);

    const std::optional<UserMapping>& mapping() const { return m_mapping; }
    // Every write notifies.
    void setMapping(std::optional<UserMapping> mapping);

    // Every rewrite the operations below made, in the order made.
    const QList<PathRewriteLog>& rewriteLogs() const { return m_rewriteLogs; }

    // Rewrites the string values of the XML or binary property list at `path` (an absolute
    // path), keeping its format. Dictionary keys and data values stay as they are.
    QList<PathRewriteLog> rewritePlistPaths(const QString& path);
    // Rewrites the file at `path` as UTF-8 text; a file that is not UTF-8 is left alone.
    QList<PathRewriteLog> rewriteTextFilePaths(const QString& path);

Q_SIGNALS:
    void mappingChanged();
    void rewriteLogsChanged();

private:
    // The rules to apply, or nothing when the guard says to leave files alone.
    std::optional<QList<PathRewriteRule>> activeRules() const;
    void appendLogs(const QList<PathRewriteLog>& logs);

    std::optional<UserMapping> m_mapping;
    QList<PathRewriteLog> m_rewriteLogs;
};

} // namespace zuvo
