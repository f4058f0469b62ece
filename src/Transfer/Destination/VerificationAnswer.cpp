/*
 * Builds the destination's answer to a verification request in three steps, awaited one after
 * another. Listing the completed files with their targets and received hashes runs on the thread
 * pool; VerificationHasher::hash then hashes them with the given digest. Back on the pool, the
 * hashes are marked where files no longer match how they landed and encoded as compact JSON. The
 * answer pairs that payload with the hasher's counts of checked and oversized files. Manifest,
 * placement and received hashes are copied into the first lambda and moved into the last, so each
 * step owns its data.
 */
#include "Transfer/Destination/VerificationAnswer.h"

#include "Platform/ConfinedFolder.h"
#include "Platform/Json.h"
#include "Transfer/Destination/EarlierRun.h"
#include "Platform/Outcome.h"
#include "Transfer/Wire/VerificationRecord.h"

#include <vector>

namespace zuvo {

namespace {

// The completed files, with where each landed.
std::vector<VerificationHasher::File> filesToVerify(const TransferManifest& manifest, const FilePlacement& placement,
                                                    const std::map<QString, QString>& receivedHashes)
{
    std::vector<VerificationHasher::File> files;
    for (const TransferManifest::FileItem& item : manifest.items()) {
        // Items not completed never landed, so nothing of theirs is hashed.
        if (item.transferStatus != TransferManifest::FileTransferStatus::completed)
            continue;
        // The target is kept as placement gives it, including when it is empty.
        VerificationHasher::File file{item.relativePath, placement.target(item.relativePath), item.size};
        // A file this side changed carries the hash of the bytes it received.
        if (const auto received = receivedHashes.find(item.relativePath); received != receivedHashes.end())
            file.receivedHash = received->second;
        files.push_back(std::move(file));
    }
    return files;
}

// Marks the files answered by what is there now that are no longer as they landed.
void markChangedSinceLanding(std::vector<FileVerification>& hashes, const TransferManifest& manifest,
                             const FilePlacement& placement, const std::map<QString, QString>& receivedHashes)
{
    // Looked up once for all files; stillAsLanded checks each target within this kept home, if
    // there is one.
    const std::optional<QString> keptHome = ConfinedFolder::keptHome(placement.rule.homeFolder());
    for (FileVerification& hash : hashes) {
        const TransferManifest::FileItem* item = manifest.itemForPath(hash.filePath);
        const std::optional<QString> target = placement.target(hash.filePath);
        // Files with a received hash are skipped: their answer does not come from disk. A path
        // whose item or target cannot be found is left unmarked.
        if (item && target && !receivedHashes.contains(hash.filePath)
            && !EarlierRun::stillAsLanded(*item, *target, keptHome))
            hash.changedSinceLanding = true;
    }
}

} // namespace

QCoro::Task<VerificationAnswer> VerificationAnswer::make(TransferManifest manifest, FilePlacement placement,
                                                         std::map<QString, QString> receivedHashes,
                                                         VerificationHasher::Digest digest,
                                                         std::optional<TransferAccount> account)
{
    // Worked out on the thread pool: a home holds many thousands of files. The copy of the
    // manifest shares its items.
    auto list = [manifest, placement, receivedHashes] { return filesToVerify(manifest, placement, receivedHashes); };
    QCoro::Task<std::vector<VerificationHasher::File>> listing = onThreadPool(std::move(list));
    std::vector<VerificationHasher::File> files = co_await std::move(listing);
    const VerificationHasher::Result result = co_await VerificationHasher::hash(std::move(files), std::move(digest));
    // The hashes are copied and everything else is moved in; mutable because the marking edits the
    // captured hashes.
    auto encode = [hashes = result.hashes, manifest = std::move(manifest), placement = std::move(placement),
                   received = std::move(receivedHashes), account = std::move(account)]() mutable {
        markChangedSinceLanding(hashes, manifest, placement, received);
        // With an account, the hashes and the account are encoded together as a
        // VerificationRecord; without one, the bare list of hashes is encoded.
        if (account)
            return json::encode(VerificationRecord{hashes, *account}, json::Format::Compact);
        return json::encode(hashes, json::Format::Compact);
    };
    QCoro::Task<QByteArray> encoding = onThreadPool(std::move(encode));
    QByteArray payload = co_await std::move(encoding);
    co_return VerificationAnswer{result.checked, result.oversized, std::move(payload)};
}

} // namespace zuvo
