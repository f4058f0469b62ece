#include "DataCategories/CategoryHandlers/BrowserDataHandler.h"

#include "Platform/PathText.h"

#include <QFile>

#include <algorithm>

#include <sys/stat.h>

namespace zuvo {

namespace {

bool belongsTo(const TransferManifest::FileItem& item, const BrowserDataHandler::BrowserInfo& browser)
{
    for (const QString& path : browser.paths) {
        if (item.relativePath.startsWith(path))
            return true;
    }
    return false;
}

} // namespace

const QList<BrowserDataHandler::BrowserInfo>& BrowserDataHandler::browsers()
{
    static const QList<BrowserInfo> table = {
        {QStringLiteral("Safari"), QStringLiteral("Safari"), {QStringLiteral("~/Library/Safari")}},
        {QStringLiteral("Google Chrome"), QStringLiteral("Google Chrome"),
         {QStringLiteral("~/Library/Application Support/Google/Chrome")}},
        {QStringLiteral("Firefox"), QStringLiteral("firefox"),
         {QStringLiteral("~/Library/Application Support/Firefox/Profiles")}},
        {QStringLiteral("Arc"), QStringLiteral("Arc"), {QStringLiteral("~/Library/Application Support/Arc")}},
    };
    return table;
}

BrowserDataHandler::BrowserDataHandler(QString categoryID)
    : BrowserDataHandler(std::move(categoryID), RunningProcesses())
{
}

BrowserDataHandler::BrowserDataHandler(QString categoryID, RunningProcesses processes)
    : m_categoryID(std::move(categoryID))
    , m_processes(std::move(processes))
{
}

QList<TransferManifest::FileItem> BrowserDataHandler::enumerateFiles(const QStringList&) const
{
    QList<TransferManifest::FileItem> items;
    for (const BrowserInfo& browser : browsers()) {
        for (const QString& path : browser.paths) {
            const QString expanded = PathText::expandTilde(path);
            struct stat status {};
            if (::stat(QFile::encodeName(expanded).constData(), &status) != 0)
                continue;
            items.append(enumerateDirectory(expanded, m_categoryID, path));
        }
    }
    return items;
}

QList<CategoryTransferHandler::DestinationProblem>
BrowserDataHandler::preflightDestination(const QList<TransferManifest::FileItem>& items) const
{
    QList<DestinationProblem> problems;
    for (const BrowserInfo& browser : browsers()) {
        const bool hasEntries =
            std::any_of(items.begin(), items.end(), [&](const auto& item) { return belongsTo(item, browser); });
        // The process table is read only for a browser that has files coming.
        if (!hasEntries || !m_processes.isRunning(browser.processName))
            continue;
        const QString reason = browser.name + QStringLiteral(" must be closed before transferring its data");
        for (const TransferManifest::FileItem& item : items) {
            if (belongsTo(item, browser))
                problems.append({item.relativePath, reason});
        }
    }
    return problems;
}

} // namespace zuvo
