#pragma once

#include "Platform/Json.h"
#include "Transfer/Wire/FileVerification.h"
#include "Transfer/Wire/TransferAccount.h"

#include <QByteArrayView>

#include <optional>
#include <vector>

namespace zuvo {

// The destination's answer to a verification request that asks for the account's entries, as
// the payload of its "verificationResponse": the hash of every file it holds, and its own
// account of the transfer with the entries it names. A request without that wish is answered
// by the hashes alone, as earlier sources read them.
struct VerificationRecord {
    // The lists of the account a peer tells are bounded as they are read.
    static constexpr auto kListBounds = TransferAccount::kListBounds;

    std::vector<FileVerification> fileHashes;
    TransferAccount account;

    static void fields(auto& self, auto&& visit)
    {
        visit("fileHashes", self.fileHashes);
        visit("account", self.account);
    }

    // The record a destination sent for a transfer of `entries` entries (see
    // TransferAccount::listBoundsFor): its hashes and the lists of its account read within those
    // bounds, the account's texts plain; nothing when it does not decode.
    static std::optional<VerificationRecord> fromPeer(QByteArrayView payload, qsizetype entries);

    bool operator==(const VerificationRecord&) const = default;
};

} // namespace zuvo
