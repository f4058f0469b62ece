#include "UI/Manifest/CompatibilityChoiceButtons.h"

#include "App/AppState.h"
#include "UI/Components/Buttons.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace zuvo {

CompatibilityChoiceButtons::CompatibilityChoiceButtons(AppState& appState, const AppCompatibilityEntry& entry,
                                                       QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("choiceButtons"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    using Choice = AppCompatibilityEntry::UserChoice;
    switch (entry.userChoice) {
    case Choice::skip: {
        row->setSpacing(8);
        AppCompatibilityManager& manager = appState.appCompatibility();
        if (AppCompatibilityManager::hasStorePage(entry)) {
            QPushButton* install = Buttons::prominent(tr("Install"), Buttons::Size::small);
            install->setObjectName(QStringLiteral("installButton"));
            connect(install, &QPushButton::clicked, &manager, [&manager, entry] { manager.openInAppStore(entry); });
            row->addWidget(install);
        }
        if (preferenceTransferOffered(appState)) {
            QPushButton* transfer = Buttons::bordered(tr("Transfer Prefs"), Buttons::Size::small);
            transfer->setObjectName(QStringLiteral("transferPrefsButton"));
            connect(transfer, &QPushButton::clicked, &manager, [&manager, id = entry.id()] {
                manager.setChoice(Choice::transferAnyway, id);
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
        QPalette colours = text->palette();
        colours.setColor(QPalette::WindowText, SystemColors::blue());
        text->setPalette(colours);
        row->addWidget(text);
        break;
    }
    case Choice::install:
        break;
    }
}

bool CompatibilityChoiceButtons::preferenceTransferOffered(const AppState& appState)
{
    const ConfigurationProfileManager& profile = appState.profileManager();
    return profile.transferDataForMissingApps() || profile.allowUserOverride();
}

} // namespace zuvo
