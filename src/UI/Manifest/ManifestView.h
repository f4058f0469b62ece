#pragma once

#include "App/AddedFolder.h"
#include "UI/Components/PathChooser.h"

#include <QList>
#include <QStringList>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace zuvo {

class SelectionController;
class BusyIndicator;
class Card;
class ElidedLabel;
class CompatibilityCard;
class EngineeringToolsCard;
class SymbolIcon;

// The source's "What to Move" step: the data categories to choose from, their total against
// the profile's limit, whether they fit on the destination, the application and
// developer-tools cards, and the way back to the accounts or on to the checks. Selecting the
// keychain asks first. Everything shown lives in the selection and the services it shows.
class ManifestView : public QWidget {
    Q_OBJECT

public:
    explicit ManifestView(SelectionController& selection, QWidget* parent = nullptr);

    // How "Add Folder..." asks for a folder; a file dialog unless given another.
    void setPathChooser(PathChooser chooser) { m_pathChooser = std::move(chooser); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // What the on-change checks compare.
    struct Observed {
        quint64 total = 0;
        QStringList selectedIDs;
        quint64 planSize = 0;
        quint64 scannerTotal = 0;
        bool calculating = false;

        bool operator==(const Observed&) const = default;
    };

    void onAppear();
    Observed observe() const;
    void reactToChanges();
    void requestToggle(const QString& categoryID);
    void showKeychainWarning();
    void showCompatibility();
    void showEngineeringTools();
    void addFolder();

    QWidget* buildHeader();
    QWidget* buildFooter();
    void refreshBanner();
    void refreshCategories();
    void refreshCards();
    void refreshSummary();
    // One line per folder added to the user files: its path, its size and a way to take it out.
    QWidget* buildAddedFolder(const AddedFolder& folder);
    static void showAddedFolder(QWidget* line, const AddedFolder& folder);
    void refreshSpace();
    void refreshNavigation();

    SelectionController& m_selection;
    PathChooser m_pathChooser;
    bool m_appeared = false;
    Observed m_observed;
    std::optional<QString> m_addFolderError;

    QWidget* m_banner = nullptr;
    ElidedLabel* m_bannerText = nullptr;
    Card* m_categoryCard = nullptr;
    CompatibilityCard* m_compatibilityCard = nullptr;
    EngineeringToolsCard* m_engineeringCard = nullptr;
    QWidget* m_calculating = nullptr;
    QWidget* m_totalLine = nullptr;
    QLabel* m_totalText = nullptr;
    QLabel* m_limitText = nullptr;
    QLabel* m_addFolderErrorText = nullptr;
    Card* m_spaceBox = nullptr;
    SymbolIcon* m_spaceIcon = nullptr;
    QLabel* m_spaceText = nullptr;
    QLabel* m_shortfallText = nullptr;
    QPushButton* m_start = nullptr;
};

} // namespace zuvo
