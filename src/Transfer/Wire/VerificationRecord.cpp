#include "Transfer/Wire/VerificationRecord.h"

namespace zuvo {

std::optional<VerificationRecord> VerificationRecord::fromPeer(QByteArrayView payload, qsizetype entries)
{
    const std::vector<json::ListBound> bounds = TransferAccount::listBoundsFor(entries);
    try {
        VerificationRecord record = json::decodeValue<VerificationRecord>(json::parse(payload, bounds));
        record.account = record.account.plainTexts();
        return record;
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

} // namespace zuvo
