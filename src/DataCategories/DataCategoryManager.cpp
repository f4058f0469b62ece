#include "DataCategories/DataCategoryManager.h"

#include "ConfigurationProfile/ConfigurationProfileManager.h"
#include "Transfer/Model/CategoryTransferHandler.h"
#include "DataCategories/EngineeringItemsProvider.h"
#include "DataCategories/HomeFolderScanner.h"
#include "Platform/PathText.h"
#include "Platform/AppPaths.h"
#include "Platform/DiskUsage.h"
#include "Platform/HostIdentity.h"
#include "Platform/PathPrefix.h"

#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>

namespace zuvo {

namespace {

const QString kUserFiles = QStringLiteral("userFiles");
const QString kKeychain = QStringLiteral("keychain");
const QString kEngineeringTools = QStringLiteral("engineeringTools");

// The paths without those that lie inside another of them (or repeat one), so that no file is
// listed twice in one category.
QStringList withoutNestedPaths(const QStringList& paths)
{
    QStringList expanded;
    for (const QString& path : paths)
        expanded.append(PathPrefix::normalised(PathText::expandTilde(path)));
    QStringList kept;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        bool covered = false;
        for (qsizetype j = 0; j < paths.size() && !covered; ++j) {
            if (i == j)
                continue;
            covered = j < i ? PathPrefix::contains(expanded.at(j), expanded.at(i))
                            : PathPrefix::containsStrictly(expanded.at(j), expanded.at(i));
        }
        if (!covered)
            kept.append(paths.at(i));
    }
    return kept;
}

} // namespace

DataCategoryManager::DataCategoryManager(Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
{
}

void DataCategoryManager::setCategories(QList<DataCategory> categories)
{
    if (categories == m_categories)
        return;
    m_categories = std::move(categories);
    Q_EMIT categoriesChanged();
}

QList<DataCategory> DataCategoryManager::selectedCategories() const
{
    QList<DataCategory> selected;
    for (const DataCategory& category : m_categories) {
        if (category.isSelected)
            selected.append(category);
    }
    return selected;
}

quint64 DataCategoryManager::totalSelectedSize() const
{
    quint64 total = 0;
    for (const DataCategory& category : m_categories) {
        if (category.isSelected)
            total += category.estimatedSize;
    }
    return total;
}

quint64 DataCategoryManager::customPathsSize() const
{
    quint64 total = 0;
    for (const quint64 size : m_customSizes)
        total += size;
    return total;
}

void DataCategoryManager::loadCategories(const ConfigurationProfileManager& profile)
{
    const bool present = profile.isProfilePresent();
    const QStringList& allowed = profile.allowedDataCategories();
    const auto isAllowed = [&](const QString& id) { return !present || allowed.isEmpty() || allowed.contains(id); };

    QList<DataCategory> categories;
    for (DataCategory category : DataCategory::allCategories()) {
        if (category.id == kKeychain)
            category.isSelected = present && allowed.contains(kKeychain);
        else
            category.isSelected = isAllowed(category.id);
        if (present && !profile.allowUserOverride() && !isAllowed(category.id))
            continue;
        categories.append(std::move(category));
    }
    setCategories(std::move(categories));
}

qsizetype DataCategoryManager::indexOf(const QString& categoryID) const
{
    for (qsizetype i = 0; i < m_categories.size(); ++i) {
        if (m_categories.at(i).id == categoryID)
            return i;
    }
    return -1;
}

void DataCategoryManager::toggleCategory(const QString& categoryID)
{
    const qsizetype index = indexOf(categoryID);
    if (index < 0)
        return;
    m_categories[index].isSelected = !m_categories[index].isSelected;
    Q_EMIT categoriesChanged();
}

void DataCategoryManager::overrideEstimatedSize(const QString& categoryID, quint64 size)
{
    const qsizetype index = indexOf(categoryID);
    if (index < 0 || m_categories.at(index).estimatedSize == size)
        return;
    m_categories[index].estimatedSize = size;
    Q_EMIT categoriesChanged();
}

void DataCategoryManager::setRunningCalculations(int count)
{
    const bool was = isCalculatingSizes();
    m_runningCalculations = count;
    if (was != isCalculatingSizes())
        Q_EMIT isCalculatingSizesChanged();
}

QCoro::Task<> DataCategoryManager::calculateSizes()
{
    setRunningCalculations(m_runningCalculations + 1);
    const QPointer<DataCategoryManager> self(this);
    const qsizetype count = m_categories.size();
    for (qsizetype i = 0; i < count && i < m_categories.size(); ++i) {
        const DataCategory measured = m_categories.at(i);
        const quint64 size = co_await m_sizeCalculator.calculateSize(measured);
        if (!self)
            co_return;
        // The list may have been replaced while the category was measured.
        if (i >= m_categories.size() || m_categories.at(i).id != measured.id)
            continue;
        // The catalogue's folders, plus the added folders measured so far.
        overrideEstimatedSize(measured.id, measured.id == kUserFiles ? size + customPathsSize() : size);
    }
    setRunningCalculations(m_runningCalculations - 1);
}

std::optional<CustomFolderError> DataCategoryManager::addCustomPath(const QString& folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isDir())
        return CustomFolderError::notAFolder;
    const QString home = QFileInfo(AppPaths::homeFolder()).canonicalFilePath();
    if (home.isEmpty() || !PathPrefix::containsStrictly(home, canonical))
        return CustomFolderError::outsideHome;

    const QString tilde = QLatin1Char('~') + canonical.mid(home.size());
    if (m_customPaths.contains(tilde))
        return std::nullopt;
    m_customPaths.append(tilde);
    Q_EMIT customPathsChanged();

    const qsizetype userFiles = indexOf(kUserFiles);
    if (userFiles >= 0 && !m_categories.at(userFiles).isSelected)
        toggleCategory(kUserFiles);

    QtConcurrent::run(&DiskUsage::sizeOfDirectory, canonical).then(this, [this, tilde](quint64 size) {
        if (!m_customPaths.contains(tilde) || m_customSizes.contains(tilde))
            return;
        m_customSizes.insert(tilde, size);
        const qsizetype index = indexOf(kUserFiles);
        if (index >= 0)
            overrideEstimatedSize(kUserFiles, m_categories.at(index).estimatedSize + size);
        Q_EMIT customPathsChanged();
    });
    return std::nullopt;
}

std::unique_ptr<DataCategoryManager> DataCategoryManager::selectionCopy() const
{
    auto copy = std::make_unique<DataCategoryManager>(m_clock);
    copy->m_categories = m_categories;
    copy->m_customPaths = m_customPaths;
    copy->m_customSizes = m_customSizes;
    return copy;
}

QStringList DataCategoryManager::userFilesPaths(const DataCategory& userFiles, const HomeFolderScanner* scanner) const
{
    // Until the scanner has listed the home folder, the catalogue's folders stand for the
    // user's choice; once it has, its selection is the choice, even when empty.
    QStringList paths = scanner && !scanner->folders().isEmpty() ? scanner->selectedPaths() : userFiles.paths;
    paths.append(m_customPaths);
    return withoutNestedPaths(paths);
}

QList<TransferManifest::FileItem>
DataCategoryManager::enumerateDefaultFiles(const QString& categoryID, const QStringList& paths,
                                           QList<TransferManifest::UnlistedEntry>* unlisted)
{
    QList<TransferManifest::FileItem> items;
    for (const QString& path : paths) {
        const QString expanded = PathText::expandTilde(path);
        struct stat status {};
        if (::stat(QFile::encodeName(expanded).constData(), &status) != 0)
            continue;
        if (S_ISDIR(status.st_mode)) {
            items.append(CategoryTransferHandler::enumerateDirectory(expanded, categoryID, path, unlisted));
        } else if (S_ISREG(status.st_mode)) {
            // Other special files (a pipe, a device) would never end when read.
            if (auto item = CategoryTransferHandler::enumerateSingleFile(expanded, categoryID))
                items.append(std::move(*item));
        }
    }
    // Only the permission bits travel: no setuid, setgid or sticky bit goes to the peer.
    for (TransferManifest::FileItem& item : items) {
        if (item.mode)
            item.mode = quint16(*item.mode & 0777);
    }
    return items;
}

TransferManifest DataCategoryManager::buildManifest(const QString& transferID,
                                                    const EngineeringItemsProvider* engineering,
                                                    const std::optional<UserMapping>& userMapping,
                                                    bool engineeringToolsEnabled,
                                                    const HomeFolderScanner* homeFolderScanner) const
{
    QStringList categoryIDs;
    QList<TransferManifest::FileItem> items;
    QList<TransferManifest::UnlistedEntry> unlisted;
    for (const DataCategory& category : selectedCategories()) {
        categoryIDs.append(category.id);
        const QStringList paths =
            category.id == kUserFiles ? userFilesPaths(category, homeFolderScanner) : category.paths;
        items.append(enumerateDefaultFiles(category.id, paths, &unlisted));
    }

    if (engineeringToolsEnabled && engineering) {
        const QList<TransferManifest::FileItem> tools =
            engineering->buildManifestItems(AppPaths::homeFolder(), userMapping);
        if (!tools.isEmpty()) {
            items.append(tools);
            if (!categoryIDs.contains(kEngineeringTools))
                categoryIDs.append(kEngineeringTools);
        }
    }

    TransferManifest manifest;
    manifest.transferID = transferID;
    const QString host = HostIdentity::hostName();
    manifest.sourceHostname = host.isEmpty() ? QStringLiteral("Unknown") : host;
    for (const TransferManifest::FileItem& item : items)
        manifest.totalSize += item.size;
    manifest.categoryIDs = categoryIDs;
    manifest.categoryOrder = categoryIDs;
    manifest.createdAt = m_clock.now();
    manifest.setItems(std::move(items));
    manifest.unlisted = std::move(unlisted);
    return manifest;
}

} // namespace zuvo
