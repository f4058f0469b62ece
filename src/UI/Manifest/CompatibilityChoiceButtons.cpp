/*
 * Builds the buttons for one entry's current userChoice and keeps a copy of that entry, so owners
 * can tell when the buttons are stale. A skipped application gets up to two buttons, one to be
 * transferred gets a check mark with "Will transfer", and one to be installed gets nothing. The
 * buttons act on SelectionController directly. The widget never rebuilds itself; its owners
 * replace it when the entry changes.
 */
#include "UI/Manifest/CompatibilityChoiceButtons.h"

#include "App/SelectionController.h"
#include "UI/Components/Buttons.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace zuvo {

CompatibilityChoiceButtons::CompatibilityChoiceButtons(SelectionController& selection,
                                                       const AppCompatibilityEntry& entry, QWidget* parent)
    : QWidget(parent)
    , m_entry(entry)
{
    // The compatibility card and sheet find these buttons by this name.
    setObjectName(QStringLiteral("choiceButtons"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    using Choice = AppCompatibilityEntry::UserChoice;
    switch (entry.userChoice) {
    case Choice::skip: {
        row->setSpacing(8);
        if (selection.hasStorePage(entry)) {
            QPushButton* install = Buttons::prominent(tr("Install"), Buttons::Size::small);
            install->setObjectName(QStringLiteral("installButton"));
            // The selection is the connection's context, and the entry is copied into the lambda,
            // so the click opens the page for the entry as it was when the buttons were made.
            connect(install, &QPushButton::clicked, &selection,
                    [&selection, entry] { selection.openStorePage(entry); });
            row->addWidget(install);
        }
        if (preferenceTransferOffered(selection)) {
            QPushButton* transfer = Buttons::bordered(tr("Transfer Prefs"), Buttons::Size::small);
            transfer->setObjectName(QStringLiteral("transferPrefsButton"));
            // Only the id is captured; the controller applies the new choice to whichever entry
            // carries it.
            connect(transfer, &QPushButton::clicked, &selection, [&selection, id = entry.id()] {
                selection.setApplicationChoice(Choice::transferAnyway, id);
            });
            row->addWidget(transfer);
        }
        break;
    }
    case Choice::transferAnyway: {
        row->setSpacing(4);
        auto* check = new SymbolIcon(QStringLiteral("checkmark.circle.fill"), 11, SystemColors::blue());
        row->addWidget(check);
        QLabel* text = Typography::label(tr("Will transfer"), TextStyle::caption);
        text->setObjectName(QStringLiteral("willTransfer"));
        text->setWordWrap(false);
        Typography::setColor(text, SystemColors::blue());
        row->addWidget(text);
        break;
    }
    // An application chosen for install shows an empty row.
    case Choice::install:
        break;
    }
}

// Forwards to the controller, so the buttons and the card's "Transfer All" button ask the same
// question.
bool CompatibilityChoiceButtons::preferenceTransferOffered(const SelectionController& selection)
{
    return selection.isPreferenceTransferOffered();
}

} // namespace zuvo
