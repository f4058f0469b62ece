#pragma once

#include "Transfer/Accounts/FilePlacement.h"
#include "Transfer/Model/TransferManifest.h"
#include "Transfer/Wire/Sha256.h"

#include <QCoroTask>
#include <QString>

#include <array>
#include <map>
#include <vector>

namespace zuvo {

class TransferEngine;

// The destination's work around each category and at the end of the transfer: the category
// handler's objections when a category starts; when it completes, the handler's
// post-processing (on the thread pool, then on the main thread) and the hand-over of its
// completed files to the staged preferences (only when they landed in the running user's home,
// where that service works); at the end, the ownership correction. None of it can fail the
// transfer or sends anything to the source.
class CategoryFinalizer {
public:
    // The SHA-256 of the bytes received for a file placed in this run, by the file's index in
    // the manifest: kept compact, as a category may hold a million files.
    struct ReceivedDigest {
        qsizetype index = 0;
        std::array<char, Sha256::kDigestSize> digest{};

        // From the 64 hexadecimal characters of a digest.
        static ReceivedDigest of(qsizetype index, const QString& hex);
        QString hex() const;
    };

    explicit CategoryFinalizer(TransferEngine& engine);

    // Turns the objections of the category's handler to its items into per-file errors.
    void checkCategory(const QString& categoryID, const TransferManifest& manifest);
    // Post-processes the category and hands its files over. Returns, by relative path, the hash
    // of the bytes received for each completed file the post-processing changed. Those hashes
    // come from `received`; a completed file missing there (it arrived in an earlier run) is
    // hashed before the post-processing.
    QCoro::Task<std::map<QString, QString>> finishCategory(const QString& categoryID, const TransferManifest& manifest,
                                                           const FilePlacement& placement,
                                                           std::vector<ReceivedDigest> received);
    // Gives the mapped account every completed file, when the mapping's homes differ.
    QCoro::Task<> correctOwnership(const TransferManifest& manifest, const FilePlacement& placement);

private:
    TransferEngine& m_engine;
};

} // namespace zuvo
