/*
 * Decodes a destination's verification record within list bounds sized by the transfer's entries,
 * then makes the account's texts plain.
 */
#include "Transfer/Wire/VerificationRecord.h"

namespace zuvo {

std::optional<VerificationRecord> VerificationRecord::fromPeer(QByteArrayView payload, qsizetype entries)
{
    std::optional<VerificationRecord> record =
        json::tryDecode<VerificationRecord>(payload, TransferAccount::listBoundsFor(entries));
    // This runs only on a record that decoded.
    if (record)
        record->account = record->account.plainTexts();
    return record;
}

} // namespace zuvo
