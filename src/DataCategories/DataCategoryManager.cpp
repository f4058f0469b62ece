#include "DataCategories/DataCategoryManager.h"

#include "ConfigurationProfile/ConfigurationProfileManager.h"
#include "DataCategories/HomeFolderScanner.h"
#include "Platform/AppPaths.h"
#include "Platform/BackgroundWork.h"
#include "Platform/HomePlaces.h"
#include "Platform/PathPrefix.h"
#include "Platform/PathText.h"
#include "Transfer/Model/CategoryID.h"

#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace zuvo {

namespace categorymanager {
namespace {

// The paths without those that lie inside another of them (or repeat one), so that no file is
// listed twice in one category.
QStringList withoutNestedPaths(const QStringList& paths)
{
    QStringList expanded;
    for (const QString& path : paths)
        expanded.append(PathPrefix::normalised(PathText::expandTilde(path, AppPaths::movedHome())));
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

// The user files as this home has them: its user folders in place of the usual ones, and the
// lines describing a folder it does not have left out.
DataCategory withUserDirectories(DataCategory userFiles, const QString& home)
{
    const QList<HomePlaces::UserDirectory> places = HomePlaces::userDirectoryPlaces(home);
    userFiles.paths = HomePlaces::userDirectories(home);
    QList<CategoryDetail> details;
    for (CategoryDetail detail : std::as_const(userFiles.details)) {
        const auto place = std::find_if(places.begin(), places.end(), [&](const HomePlaces::UserDirectory& p) {
            return detail.path == p.usualPlace;
        });
        if (place != places.end()) {
            if (!place->folder)
                continue;
            detail.path = place->folder;
        }
        details.append(std::move(detail));
    }
    userFiles.details = std::move(details);
    return userFiles;
}

// What a category's size is measured from: the listing its identifier names, of its paths in
// the moved home. A figure holds for a category only while all three stay the same.
struct MeasuredFrom {
    QString id;
    QStringList paths;
    QString home;

    static MeasuredFrom of(const DataCategory& category)
    {
        return {category.id, category.paths, AppPaths::movedHome()};
    }
    bool operator==(const MeasuredFrom&) const = default;
};

} // namespace
} // namespace categorymanager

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

std::optional<quint64> DataCategoryManager::customPathSize(const QString& tildePath) const
{
    const auto found = m_customSizes.constFind(tildePath);
    return found != m_customSizes.cend() ? std::optional(*found) : std::nullopt;
}

void DataCategoryManager::loadCategories(const ConfigurationProfileManager& profile)
{
    loadCategoriesFor(profile, AppPaths::movedHome());
}

void DataCategoryManager::loadCategoriesAtUsualPlaces(const ConfigurationProfileManager& profile)
{
    loadCategoriesFor(profile, std::nullopt);
}

void DataCategoryManager::loadCategoriesFor(const ConfigurationProfileManager& profile,
                                            const std::optional<QString>& home)
{
    const bool present = profile.isProfilePresent();
    const QStringList& allowed = profile.allowedDataCategories();
    const auto isAllowed = [&](const QString& id) { return !present || allowed.isEmpty() || allowed.contains(id); };

    QList<DataCategory> categories;
    for (DataCategory category : DataCategory::allCategories()) {
        if (category.id == CategoryID::userFiles && home)
            category = categorymanager::withUserDirectories(std::move(category), *home);
        if (category.id == CategoryID::keychain)
            category.isSelected = present && allowed.contains(CategoryID::keychain);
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
    if (index < 0)
        return;
    DataCategory& category = m_categories[index];
    if (category.estimatedSize == size && category.sizeMeasurement)
        return;
    category.estimatedSize = size;
    // A figure given from elsewhere is a measured one; what the last measure could not read
    // stays said.
    if (!category.sizeMeasurement)
        category.sizeMeasurement = SizeMeasurement{};
    Q_EMIT categoriesChanged();
}

void DataCategoryManager::storeEstimate(qsizetype index, const SizeCalculator::Estimate& estimate)
{
    DataCategory& category = m_categories[index];
    // The catalogue's folders, plus the added folders measured so far.
    const quint64 size = category.id == CategoryID::userFiles ? estimate.bytes + customPathsSize() : estimate.bytes;
    if (category.estimatedSize == size && category.sizeMeasurement == estimate.measurement)
        return;
    category.estimatedSize = size;
    category.sizeMeasurement = estimate.measurement;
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
    using categorymanager::MeasuredFrom;
    setRunningCalculations(m_runningCalculations + 1);
    const QPointer<DataCategoryManager> self(this);
    // Each category of the list as it stands is measured once, in list order, however far the
    // run has got when the list is replaced: the categories of the new list are measured too,
    // and one this run already measured from the same places gets that figure back when it
    // came without one. A figure lands on the category it was measured from, wherever that is
    // now; one whose paths or home changed meanwhile gets a measure of its own instead.
    QList<std::pair<MeasuredFrom, SizeCalculator::Estimate>> measured;
    const auto figureFor = [&](const DataCategory& category) -> const SizeCalculator::Estimate* {
        const MeasuredFrom from = MeasuredFrom::of(category);
        const auto found = std::find_if(measured.cbegin(), measured.cend(),
                                        [&](const auto& figure) { return figure.first == from; });
        return found != measured.cend() ? &found->second : nullptr;
    };
    // One step at a time: storing a figure tells the listeners, who may replace the list.
    for (;;) {
        const auto pending = std::find_if(m_categories.cbegin(), m_categories.cend(),
                                          [&](const DataCategory& category) {
                                              return !category.sizeMeasurement || !figureFor(category);
                                          });
        if (pending == m_categories.cend())
            break;
        if (const SizeCalculator::Estimate* figure = figureFor(*pending)) {
            storeEstimate(pending - m_categories.cbegin(), *figure);
            continue;
        }
        const DataCategory category = *pending;
        const MeasuredFrom from = MeasuredFrom::of(category);
        const SizeCalculator::Estimate estimate = co_await m_sizeCalculator.calculateSize(category);
        if (!self)
            co_return;
        measured.append({from, estimate});
        const auto target = std::find_if(m_categories.cbegin(), m_categories.cend(),
                                         [&](const DataCategory& now) { return MeasuredFrom::of(now) == from; });
        if (target != m_categories.cend())
            storeEstimate(target - m_categories.cbegin(), estimate);
    }
    setRunningCalculations(m_runningCalculations - 1);
}

bool DataCategoryManager::hasUnmeasuredCategories() const
{
    return std::any_of(m_categories.cbegin(), m_categories.cend(),
                       [](const DataCategory& category) { return !category.sizeMeasurement; });
}

std::optional<CustomFolderError> DataCategoryManager::addCustomPath(const QString& folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isDir())
        return CustomFolderError::notAFolder;
    const QString home = QFileInfo(AppPaths::movedHome()).canonicalFilePath();
    if (home.isEmpty() || !PathPrefix::containsStrictly(home, canonical))
        return CustomFolderError::outsideHome;

    const QString tilde = QLatin1Char('~') + canonical.mid(home.size());
    if (m_customPaths.contains(tilde))
        return std::nullopt;
    m_customPaths.append(tilde);
    Q_EMIT customPathsChanged();

    const qsizetype userFiles = indexOf(CategoryID::userFiles);
    if (userFiles >= 0 && !m_categories.at(userFiles).isSelected)
        toggleCategory(CategoryID::userFiles);

    QFuture<quint64> measuring = QtConcurrent::run(BackgroundWork::pool(), [canonical] {
        return SizeCalculator::measureUserFiles({canonical}).bytes;
    });
    measuring.then(this, [this, tilde](quint64 size) {
        if (!m_customPaths.contains(tilde) || m_customSizes.contains(tilde))
            return;
        m_customSizes.insert(tilde, size);
        // Not yet measured, the user files take it in when they are.
        const qsizetype index = indexOf(CategoryID::userFiles);
        if (index >= 0 && m_categories.at(index).sizeMeasurement)
            overrideEstimatedSize(CategoryID::userFiles, m_categories.at(index).estimatedSize + size);
        Q_EMIT customPathsChanged();
    });
    return std::nullopt;
}

void DataCategoryManager::removeCustomPath(const QString& tildePath)
{
    if (!m_customPaths.removeOne(tildePath))
        return;
    // A measure still running finds the folder gone and is dropped.
    const std::optional<quint64> size = customPathSize(tildePath);
    m_customSizes.remove(tildePath);
    const qsizetype index = indexOf(CategoryID::userFiles);
    if (size && index >= 0 && m_categories.at(index).sizeMeasurement) {
        const quint64 estimate = m_categories.at(index).estimatedSize;
        overrideEstimatedSize(CategoryID::userFiles, estimate - std::min(estimate, *size));
    }
    Q_EMIT customPathsChanged();
}

QStringList DataCategoryManager::userFilesPaths(const DataCategory& userFiles, const HomeFolderScanner* scanner) const
{
    // Until the scanner has listed the home folder, the catalogue's folders stand for the
    // user's choice; once it has, its selection is the choice, even when empty.
    QStringList paths = scanner && !scanner->folders().isEmpty() ? scanner->selectedPaths() : userFiles.paths;
    paths.append(m_customPaths);
    return categorymanager::withoutNestedPaths(paths);
}

ManifestRequest DataCategoryManager::manifestRequest(const QString& transferID,
                                                     std::shared_ptr<const EngineeringItemsProvider> engineering,
                                                     const std::optional<UserMapping>& userMapping,
                                                     bool engineeringToolsEnabled,
                                                     const HomeFolderScanner* homeFolderScanner) const
{
    ManifestRequest request;
    request.transferID = transferID;
    request.categories = selectedCategories();
    for (const DataCategory& category : std::as_const(request.categories)) {
        if (category.id == CategoryID::userFiles)
            request.userFilesPaths = userFilesPaths(category, homeFolderScanner);
    }
    if (engineeringToolsEnabled)
        request.engineering = std::move(engineering);
    request.userMapping = userMapping;
    request.createdAt = m_clock.now();
    return request;
}

} // namespace zuvo
