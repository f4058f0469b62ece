#pragma once

#include "Transfer/Accounts/FilePlacement.h"
#include "Transfer/Model/TransferManifest.h"

#include <QCoroTask>
#include <QString>

namespace zuvo {

class TransferEngine;

// The destination's work around each category and at the end of the transfer: the category
// handler's objections when a category starts; when it completes, the handler's
// post-processing (on the thread pool, then on the main thread) and the hand-over of its
// completed files; at the end, the ownership correction. None of it can fail the transfer or
// sends anything to the source.
class CategoryFinalizer {
public:
    explicit CategoryFinalizer(TransferEngine& engine);

    // Turns the objections of the category's handler to its items into per-file errors.
    void checkCategory(const QString& categoryID, const TransferManifest& manifest);
    QCoro::Task<> finishCategory(const QString& categoryID, const TransferManifest& manifest,
                                 const FilePlacement& placement);
    // Gives the mapped account every completed file, when the mapping's homes differ.
    QCoro::Task<> correctOwnership(const TransferManifest& manifest, const FilePlacement& placement);

private:
    TransferEngine& m_engine;
};

} // namespace zuvo
