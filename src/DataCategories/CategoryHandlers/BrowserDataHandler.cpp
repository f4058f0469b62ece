/*
 * Keeps a fixed table of known browsers (display name, process names, tilde data folders and
 * install identifiers) and answers questions against it: which folders make up the category, which
 * browser owns a folder, and which identifiers an application may be installed under. Listing
 * walks every browser's folders through the shared enumeratePaths and ignores the paths the caller
 * passes. Before receiving, preflightDestination checks each browser that has incoming files
 * against the process table held since construction, and flags each of that browser's files while
 * it runs. All lookups scan the table in order and stop at the first match.
 */
#include "DataCategories/CategoryHandlers/BrowserDataHandler.h"

#include "Platform/HomePlaces.h"

#include <algorithm>

namespace zuvo {

namespace browserdata {
namespace {

// A plain string prefix test on the tilde path, so "~/.config/chromium-beta/x" also starts with
// "~/.config/chromium" and counts as Chromium's.
bool belongsTo(const TransferManifest::FileItem& item, const BrowserDataHandler::BrowserInfo& browser)
{
    return std::any_of(browser.paths.begin(), browser.paths.end(),
                       [&item](const QString& path) { return item.relativePath.startsWith(path); });
}

} // namespace
} // namespace browserdata

const QList<BrowserDataHandler::BrowserInfo>& BrowserDataHandler::browsers()
{
    // A function-local static, built once on first use. The returned reference stays valid for the
    // program's life, which browserOfFolder relies on when it returns a pointer into it. Each
    // entry follows BrowserInfo's field order: name, processNames, paths, identifier,
    // applicationIDs.
    static const QList<BrowserInfo> table = {
        {QStringLiteral("GNOME Web"),
         {QStringLiteral("epiphany"), QStringLiteral("epiphany-browser")},
         {QStringLiteral("~/.local/share/epiphany")},
         QStringLiteral("org.gnome.Epiphany"),
         {QStringLiteral("org.gnome.Epiphany"), QStringLiteral("epiphany"), QStringLiteral("epiphany-browser")}},
        {QStringLiteral("Google Chrome"),
         {QStringLiteral("chrome"), QStringLiteral("google-chrome")},
         {QStringLiteral("~/.config/google-chrome")},
         QStringLiteral("google-chrome"),
         {QStringLiteral("google-chrome"), QStringLiteral("com.google.Chrome")}},
        {QStringLiteral("Firefox"),
         {QStringLiteral("firefox"), QStringLiteral("firefox-esr"), QStringLiteral("firefox-bin")},
         {QStringLiteral("~/.mozilla/firefox"), QStringLiteral("~/.config/mozilla/firefox"),
          QStringLiteral("~/snap/firefox/common/.mozilla/firefox"),
          QStringLiteral("~/.var/app/org.mozilla.firefox/.mozilla/firefox")},
         QStringLiteral("firefox"),
         {QStringLiteral("firefox"), QStringLiteral("firefox-esr"), QStringLiteral("org.mozilla.firefox"),
          QStringLiteral("firefox_firefox")}},
        {QStringLiteral("Chromium"),
         {QStringLiteral("chromium")},
         {QStringLiteral("~/.config/chromium")},
         QStringLiteral("chromium"),
         {QStringLiteral("chromium"), QStringLiteral("chromium-browser"), QStringLiteral("org.chromium.Chromium"),
          QStringLiteral("chromium_chromium")}},
    };
    return table;
}

QStringList BrowserDataHandler::allPaths()
{
    QStringList paths;
    // Paths are appended browser by browser in table order, with Firefox's four in a row.
    for (const BrowserInfo& browser : browsers())
        paths.append(browser.paths);
    return paths;
}

const BrowserDataHandler::BrowserInfo* BrowserDataHandler::browserOfFolder(const QString& tildeFolder)
{
    // The first browser in table order whose path HomePlaces::isInside places within the
    // one-folder list {tildeFolder} wins.
    for (const BrowserInfo& browser : browsers()) {
        const bool holds = std::any_of(browser.paths.begin(), browser.paths.end(),
                                       [&](const QString& path) { return HomePlaces::isInside({tildeFolder}, path); });
        if (holds)
            return &browser;
    }
    return nullptr;
}

// Matching is exact: "firefox-esr" is in Firefox's list, so all four Firefox identifiers come
// back, while an identifier no browser lists comes back alone as a one-item list.
QStringList BrowserDataHandler::installableIDs(const QString& applicationID)
{
    for (const BrowserInfo& browser : browsers()) {
        if (browser.applicationIDs.contains(applicationID))
            return browser.applicationIDs;
    }
    return {applicationID};
}

// Delegates with a default-constructed RunningProcesses, the table of the user's own programs.
BrowserDataHandler::BrowserDataHandler(QString categoryID)
    : BrowserDataHandler(std::move(categoryID), RunningProcesses())
{
}

BrowserDataHandler::BrowserDataHandler(QString categoryID, RunningProcesses processes)
    : m_categoryID(std::move(categoryID))
    , m_processes(std::move(processes))
{
}

QList<TransferManifest::FileItem> BrowserDataHandler::enumerateFiles(const QStringList&, ListingReport* report) const
{
    // The category always lists the fixed browser folders, tagging items and report entries with
    // this handler's category ID.
    return enumeratePaths(allPaths(), m_categoryID, report);
}

bool BrowserDataHandler::isRunning(const BrowserInfo& browser, const RunningProcesses& processes)
{
    // Asks the process table about each name in turn and stops at the first that runs.
    return std::any_of(browser.processNames.begin(), browser.processNames.end(),
                       [&processes](const QString& name) { return processes.isRunning(name); });
}

QList<CategoryTransferHandler::DestinationProblem>
BrowserDataHandler::preflightDestination(const QList<TransferManifest::FileItem>& items) const
{
    QList<DestinationProblem> problems;
    for (const BrowserInfo& browser : browsers()) {
        // The first pass only decides whether this browser has anything incoming.
        const bool hasEntries = std::any_of(items.begin(), items.end(),
                                            [&](const auto& item) { return browserdata::belongsTo(item, browser); });
        // The process table is read only for a browser that has files coming.
        if (!hasEntries || !isRunning(browser, m_processes))
            continue;
        const QString reason = browser.name + QStringLiteral(" must be closed before transferring its data");
        // The second pass gives every entry of a running browser its own problem with the same
        // reason, so 300 incoming Firefox files make 300 problems.
        for (const TransferManifest::FileItem& item : items) {
            if (browserdata::belongsTo(item, browser))
                problems.append({item.relativePath, reason});
        }
    }
    return problems;
}

} // namespace zuvo
