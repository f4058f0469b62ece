#pragma once

#include "DataCategories/CustomFolderError.h"
#include "DataCategories/DataCategory.h"
#include "DataCategories/ManifestBuilder.h"
#include "DataCategories/SizeCalculator.h"
#include "Platform/Clock.h"
#include "Transfer/Model/TransferManifest.h"
#include "Transfer/Accounts/UserMapping.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace zuvo {

class ConfigurationProfileManager;
class HomeFolderScanner;

// The source's working list of data categories for one migration: loaded from the catalogue
// under the profile's rules, with the user's selection, the size estimates the selection
// screen shows and the folders the user added to the user files. It turns the selection into
// the request the transfer manifest is built from. Lives on the main thread; sizes are measured
// on the thread pool.
class DataCategoryManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isCalculatingSizes READ isCalculatingSizes NOTIFY isCalculatingSizesChanged)

public:
    explicit DataCategoryManager(Clock& clock = Clock::system(), QObject* parent = nullptr);

    // In catalogue order.
    const QList<DataCategory>& categories() const { return m_categories; }
    void setCategories(QList<DataCategory> categories);
    QList<DataCategory> selectedCategories() const;
    // The estimates of the selected categories added up.
    quint64 totalSelectedSize() const;

    // The folders added to the user files, as tilde paths, in the order added.
    const QStringList& customPaths() const { return m_customPaths; }
    // Their size as the user files move them, measured so far; the user-files estimate includes
    // it. A screen that replaces that estimate by its own figure adds this.
    quint64 customPathsSize() const;
    // The size of one added folder; nothing until it is measured.
    std::optional<quint64> customPathSize(const QString& tildePath) const;

    bool isCalculatingSizes() const { return m_runningCalculations > 0; }

    // Starts the list afresh from the catalogue, the user files being the user folders of this
    // home (as its user-dirs.dirs names them). Without a profile, or with one that allows
    // every category, every category is selected; with an allowed list, only the allowed ones
    // are. The keychain is selected only when the profile names it: secrets move only by
    // choice. When the profile forbids the user to override it, the categories it does not
    // allow are left out.
    void loadCategories(const ConfigurationProfileManager& profile);
    // The same with the user files at their usual places, no home being read: a made-up home's.
    void loadCategoriesAtUsualPlaces(const ConfigurationProfileManager& profile);

    // Flips the selection of the category with exactly this identifier; nothing when none has it.
    void toggleCategory(const QString& categoryID);
    // Gives the category a figure measured elsewhere; it counts as measured.
    void overrideEstimatedSize(const QString& categoryID, quint64 size);

    // Measures every category in list order, one at a time, each with what could not be read.
    // When the list is replaced while it runs, every category of the new list ends with a
    // figure too: one measured already from the same paths in the same home gets that figure,
    // any other is measured. No figure lands on a category whose paths or home changed since.
    QCoro::Task<> calculateSizes();
    // Some category of the list has no measured size yet.
    bool hasUnmeasuredCategories() const;

    // Adds a folder the user chose to the user files: its items travel with them and its size
    // joins their estimate (measured in the background). Only a real folder inside the home
    // folder is taken, judged by its canonical path; adding it selects the user files. Adding
    // a folder twice keeps one.
    std::optional<CustomFolderError> addCustomPath(const QString& folder);
    // Takes an added folder (by its tilde path) out of the user files, and its size out of their
    // estimate; nothing when it is not one.
    void removeCustomPath(const QString& tildePath);

    // What the manifest of the selection is made of now: the selected categories in list order
    // and the user-files folders, which are the scanner's selected folders once it has listed
    // any (none selected means no user files), else the category's own folders, plus the added
    // folders, each folder once. The developer-tools provider takes part only when developer
    // tools are enabled. ManifestBuilder turns it into the manifest.
    ManifestRequest manifestRequest(const QString& transferID,
                                    std::shared_ptr<const EngineeringItemsProvider> engineering,
                                    const std::optional<UserMapping>& userMapping, bool engineeringToolsEnabled,
                                    const HomeFolderScanner* homeFolderScanner) const;

Q_SIGNALS:
    void categoriesChanged();
    void customPathsChanged();
    void isCalculatingSizesChanged();

private:
    // The user files at `home`'s user folders; at their usual places without one.
    void loadCategoriesFor(const ConfigurationProfileManager& profile, const std::optional<QString>& home);

    qsizetype indexOf(const QString& categoryID) const;
    // Gives the category at `index` a measured figure.
    void storeEstimate(qsizetype index, const SizeCalculator::Estimate& estimate);
    void setRunningCalculations(int count);
    QStringList userFilesPaths(const DataCategory& userFiles, const HomeFolderScanner* scanner) const;

    Clock& m_clock;
    QList<DataCategory> m_categories;
    QStringList m_customPaths;
    QHash<QString, quint64> m_customSizes;
    int m_runningCalculations = 0;
    SizeCalculator m_sizeCalculator;
};

} // namespace zuvo
