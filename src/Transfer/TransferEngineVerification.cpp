// The destination's answer to the source's verification request.

#include "Platform/Json.h"
#include "Transfer/TransferEngine.h"
#include "Transfer/Wire/TransferError.h"
#include "Transfer/Files/VerificationHasher.h"
#include "Transfer/Wire/WireFormat.h"

#include <QtConcurrent/QtConcurrentRun>

namespace zuvo {

QCoro::Task<> TransferEngine::handleVerificationRequest()
{
    if (!m_manifest)
        co_return;
    // Where each completed file landed, worked out on the thread pool: a home holds many
    // thousands. The manifest's lists are shared with the copy, not copied.
    auto listing = QtConcurrent::run([manifest = *m_manifest, placement = filePlacement()] {
        std::vector<VerificationHasher::File> files;
        for (const TransferManifest::FileItem& item : manifest.items()) {
            if (item.transferStatus != TransferManifest::FileTransferStatus::completed)
                continue;
            files.push_back({item.relativePath, placement.target(item.relativePath), item.size});
        }
        return files;
    });
    std::vector<VerificationHasher::File> files = co_await whileAlive(std::move(listing));
    const VerificationHasher::Result result = co_await whileAlive(VerificationHasher::hash(std::move(files)));

    m_progress->setVerificationFilesChecked(result.checked);
    m_progress->setVerificationFilesSkipped(result.oversized);
    emitProgress();

    // The hashes grow with the number of files, so they travel as the payload, encoded off
    // the main thread.
    auto encoding = QtConcurrent::run(
        [hashes = result.hashes] { return json::encode(hashes, json::Format::Compact); });
    QByteArray payload = co_await whileAlive(std::move(encoding));
    co_await sendRecord(MessageType::verificationResponse, std::move(payload), "Verification answer");
}

} // namespace zuvo
