/*
 * Builds the demonstration's made-up migration from the session. The story takes the selected
 * categories with their estimated sizes, gives each a fixed file count, and adds the engineering
 * tools when they are enabled, scanned and non-empty. review() and manifest() both derive their
 * figures from that one category list, so totals match. For example, userFiles, applicationData
 * and one other category give 9,831 + 3,200 + 400 = 13,431 files.
 */
#include "App/Demo/DemoStory.h"

#include "App/Session.h"
#include "DataCategories/DataCategory.h"
#include "DataCategories/Preflight/PreFlightScanner.h"

namespace zuvo {

namespace demostory {
namespace {

// Any category ID other than these two gets 400 files.
qint64 demoFileCount(const QString& categoryID)
{
    if (categoryID == QLatin1String("userFiles"))
        return 9'831;
    if (categoryID == QLatin1String("applicationData"))
        return 3'200;
    return 400;
}

} // namespace
} // namespace demostory

DemoStory DemoStory::of(const Session& session)
{
    DemoStory story;
    for (const DataCategory& category : session.categoryManager().selectedCategories())
        story.categories.append(
            {category.id, category.displayName, category.estimatedSize, demostory::demoFileCount(category.id)});
    const quint64 engineeringSize = session.engToolsPlan().totalMigrationSize();
    // All three conditions are needed: the tools category appears only when the profile allows it,
    // a scan has run, and the plan has bytes to move.
    if (session.profileManager().engineeringToolsEnabled() && session.engToolsDetector().hasScanned()
        && engineeringSize != 0) {
        const DataCategory engineering = DataCategory::engineeringTools();
        // Engineering tools always count 85 files, and their size comes from the migration plan
        // rather than from a category estimate.
        story.categories.append({engineering.id, engineering.displayName, engineeringSize, 85});
    }
    return story;
}

quint64 DemoStory::totalBytes() const
{
    quint64 total = 0;
    for (const Category& category : categories)
        total += category.totalBytes;
    return total;
}

qint64 DemoStory::totalFiles() const
{
    qint64 total = 0;
    for (const Category& category : categories)
        total += category.fileCount;
    return total;
}

PreFlightReport DemoStory::review(const Session& session) const
{
    PreFlightReport report;
    report.generatedAt = session.clock().now();
    for (const Category& category : categories)
        report.categories.append(
            CategorySummary{category.id, category.fileCount, qint64(category.totalBytes), {}, {}, {}});
    // The demonstration pairs over its made-up Thunderbolt link.
    report.connectionType = session.connectionManager().activeTransport().value_or(ConnectionType::thunderbolt);
    // Only a Thunderbolt transport counts as Thunderbolt being available.
    report.thunderboltAvailable = report.connectionType == ConnectionType::thunderbolt;
    report.totalFiles = totalFiles();
    report.totalBytes = qint64(totalBytes());
    // The time estimate uses the same byte total and transport as the rest of the report.
    report.estimatedSeconds = PreFlightScanner::estimateSeconds(report.totalBytes, report.connectionType);
    return report;
}

TransferManifest DemoStory::manifest(const Session& session) const
{
    TransferManifest manifest;
    manifest.transferID = session.transferID();
    manifest.sourceHostname = session.hostName();
    manifest.createdAt = session.clock().now();
    for (const Category& category : categories) {
        manifest.categoryIDs.append(category.id);
        // The categories are listed and ordered the same way, in story order.
        manifest.categoryOrder.append(category.id);
    }
    manifest.totalSize = totalBytes();
    return manifest;
}

} // namespace zuvo
