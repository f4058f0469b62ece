#pragma once

#include "Transfer/Accounts/FilePlacement.h"
#include "Transfer/Files/VerificationHasher.h"
#include "Transfer/Model/TransferManifest.h"
#include "Transfer/Wire/TransferAccount.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <map>
#include <optional>

namespace zuvo {

// The destination's answer to the source's verification request: the SHA-256 of every
// completed file as it is where it landed, read again off the main thread. A file this side
// changed itself after it arrived is answered by the hash of the bytes it received; one that is
// no longer as it landed, which someone here changed since, is told as such.
struct VerificationAnswer {
    // Files hashed, and files over the size limit left out.
    qint64 checked = 0;
    qint64 oversized = 0;
    // The hashes as JSON, with `account` beside them when it is given (a VerificationRecord):
    // they grow with the number of files, so they travel as the payload.
    QByteArray payload;

    // `receivedHashes`: by relative path, for the files this side changed; `digest` reads a
    // file, such as from the early hashes of large files.
    static QCoro::Task<VerificationAnswer> make(TransferManifest manifest, FilePlacement placement,
                                                std::map<QString, QString> receivedHashes,
                                                VerificationHasher::Digest digest,
                                                std::optional<TransferAccount> account = std::nullopt);
};

} // namespace zuvo
