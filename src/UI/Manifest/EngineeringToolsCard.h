#pragma once

#include "App/ListModel.h"
#include "EngineeringTools/MigrationItem.h"
#include "UI/Manifest/ManifestCard.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace zuvo {

class SelectionController;
class DevDirectoryRow;
class SymbolIcon;

// The developer tools the scan found, as the plan the user edits: the header with the Homebrew
// badge opens and closes the card; open, it shows the audit summary, a switch per item, the
// sensitive items needing approval, how Homebrew moves, the development folders, what must be
// reinstalled, and a link that asks for the full report. Why the installed tools could not be
// asked, when they could not, shows open or closed.
class EngineeringToolsCard : public ManifestCard {
    Q_OBJECT
    Q_PROPERTY(bool expanded READ isExpanded)

public:
    explicit EngineeringToolsCard(SelectionController& selection, QWidget* parent = nullptr);

    bool isExpanded() const { return m_expanded; }

    // The lines of the reinstall notice, bold marked with ** and code with backquotes.
    QStringList noticeLines() const;

Q_SIGNALS:
    void auditReportRequested();

private:
    void setExpanded(bool expanded);
    // Brings what opened below the header into view, the header with it.
    void showOpened();
    // The header stays, and keeps the focus it has; what is below it is drawn anew.
    void refresh();
    void refreshHeader();
    // Follows a change of the development folders' entries without rebuilding the card.
    void refreshDevDirectories();
    bool showsDevDirectories() const;
    std::optional<MigrationItem> devDirectoryItem(const QString& name) const;
    QPushButton* buildHeader();
    QWidget* buildDetails();
    // What the scan could not list: why the installed tools could not all be asked, and the
    // links of another account's home it did not follow; shown open or closed.
    bool hasProblems() const;
    QWidget* buildProblems();
    // A heading over the box `list`, which holds an entry for each of `items`, divided by lines
    // and kept in step with them; shown while there is one and `allowed`.
    QWidget* buildGroup(const char* name, QWidget* heading, Card* list, const ListModel<MigrationItem>& items,
                        bool allowed, bool withNotes);
    QWidget* buildIncludedGroup();
    QWidget* buildSensitiveGroup();
    QWidget* buildItemEntry(const MigrationItem& item, bool withNote);
    static void showItem(QWidget* entry, const MigrationItem& item);
    QWidget* buildHomebrewBox();
    QWidget* buildDevDirectoriesBox();
    QWidget* buildNotice();
    bool homebrewPresent() const;

    SelectionController& m_selection;
    bool m_expanded = false;
    QVBoxLayout* m_column = nullptr;
    QPushButton* m_header = nullptr;
    QLabel* m_badge = nullptr;
    SymbolIcon* m_chevron = nullptr;
    // The details, or the scan's busy line; none while closed.
    QWidget* m_body = nullptr;
    QList<DevDirectoryRow*> m_devDirectoryRows;
};

} // namespace zuvo
