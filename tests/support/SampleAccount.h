#pragma once

#include "Transfer/Wire/TransferAccount.h"

#include <QDateTime>

namespace zuvo::test {

// The account of a second run with "Skip existing files": nine files listed, eight already on
// the destination and kept, one new file of nine bytes, a minute and nine seconds long.
inline TransferAccount sampleAccount()
{
    TransferAccount account;
    account.bytesTransferred = 9;
    account.filesCompleted = 1;
    account.filesSkipped = 8;
    account.conflictsResolved = 8;
    account.totalFiles = 9;
    account.startedAt = QDateTime(QDate(2026, 3, 1), QTime(9, 0, 0), Qt::UTC);
    account.endedAt = QDateTime(QDate(2026, 3, 1), QTime(9, 1, 9), Qt::UTC);
    account.sourceHostname = QStringLiteral("old-laptop");
    account.destinationHostname = QStringLiteral("new-desktop");
    account.connectionType = QStringLiteral("Ethernet");
    return account;
}

} // namespace zuvo::test
