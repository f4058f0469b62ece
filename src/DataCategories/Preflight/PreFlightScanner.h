#pragma once

#include "Platform/ConnectionType.h"
#include "DataCategories/ManifestBuilder.h"
#include "DataCategories/Preflight/PreFlightReport.h"
#include "DataCategories/Preflight/StagedPrefSummary.h"
#include "Platform/Clock.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThreadPool>

namespace zuvo {

// Reports the manifest the source is about to send before anything moves: files and bytes per
// category, a tree three levels deep for the review screen, the folders that tools can
// regenerate (they move too), cloud placeholders, the staged preference bundles and a time
// estimate. What it counts is exactly what the manifest lists. It only reads and never fails.
//
// Scans run one at a time on a thread of the scanner's own; the report comes back to the
// caller's thread as a value, always from its event loop.
class PreFlightScanner {
public:
    // `homeFolder` resolves "~" and relative category paths. The link type and whether a
    // Thunderbolt link is available are those of the moment the scanner is made.
    PreFlightScanner(QString homeFolder, ConnectionType connectionType, bool thunderboltAvailable,
                     Clock& clock = Clock::system());

    PreFlightScanner(const PreFlightScanner&) = delete;
    PreFlightScanner& operator=(const PreFlightScanner&) = delete;

    // Reports the categories of `built` in its order, each with a tree of its items below the
    // roots its listing walked (an item below none hangs from its top-level folder of the
    // home). `stagedPrefs` are the staged bundles as the report lists them;
    // `applicationNames` are the names of the application-compatibility list, of which the
    // application-data category shows the first three. The report's conflicts are empty: they
    // come from the destination.
    QCoro::Task<PreFlightReport> scan(BuiltManifest built, QList<StagedPrefSummary> stagedPrefs,
                                      QStringList applicationNames);

    // Transfer rate of a link, in bytes per second.
    static qint64 transferRate(ConnectionType connectionType);
    // Whole seconds to move `bytes` over the link; 0 for nothing to move.
    static qint64 estimateSeconds(qint64 bytes, ConnectionType connectionType);

private:
    QString m_homeFolder;
    ConnectionType m_connectionType;
    bool m_thunderboltAvailable;
    Clock& m_clock;
    // One thread: scans run one after another. Destroying the scanner waits for a running walk.
    QThreadPool m_pool;
};

} // namespace zuvo
