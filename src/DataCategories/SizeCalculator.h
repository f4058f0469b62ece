#pragma once

#include "DataCategories/DataCategory.h"
#include "DataCategories/SizeMeasurement.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace zuvo {

class CategoryTransferHandler;

// Measures a data category as the transfer will move it: the lengths of the files its handler
// lists from its paths, which are the files and bytes the review counts of it and the manifest
// carries, without what never moves and what another category takes. What the listing could
// not take is named, not silently counted as empty. Keeps no state between calls.
class SizeCalculator {
public:
    struct Estimate {
        quint64 bytes = 0;
        SizeMeasurement measurement;
    };

    // The size of `category` from its own paths, measured on the thread pool; 0 for a category
    // without paths or whose paths do not exist.
    QCoro::Task<Estimate> calculateSize(const DataCategory& category) const;

    // The same synchronously on the caller's thread, for `paths` as `handler` lists them; the
    // paths of what could not be read are tilde paths of the running user's home.
    static Estimate measure(const CategoryTransferHandler& handler, const QStringList& paths);
    // The user files of these paths (folders the user chose), as their handler lists them.
    static Estimate measureUserFiles(const QStringList& paths);
    // The bytes of one application's folder in the home at `homeFolder`, as the application data
    // lists it: what another category takes from inside it is not counted, so the folder's
    // figure lies within the category's. A folder another category takes whole (a browser's)
    // counts whole.
    static quint64 measureApplicationFolder(const QString& homeFolder, const QString& folder);
};

} // namespace zuvo
