/*
 * Builds the keychain warning's two buttons, a bordered decline and an orange-tinted include, and
 * hands both to the warning sheet's addButtons.
 */
#include "UI/Manifest/KeychainWarningSheet.h"

#include "UI/Components/Buttons.h"
#include "UI/Components/SystemColors.h"

#include <QPushButton>

namespace zuvo {

KeychainWarningSheet::KeychainWarningSheet(QWidget* parent)
    : WarningSheet(tr("Passwords and Keys Data is Sensitive"),
                   tr("This will copy all saved passwords and credentials to the new computer. Only include this if you "
                      "trust the destination device and it has a strong login password."),
                   parent)
{
    // Object names give the sheet and both buttons fixed names to be found by, apart from their
    // translated texts.
    setObjectName(QStringLiteral("keychainWarningSheet"));
    QPushButton* decline = Buttons::bordered(tr("Don't Include"));
    decline->setObjectName(QStringLiteral("dontIncludeButton"));
    // Secrets move only by a deliberate choice: Return declines.
    decline->setDefault(true);
    QPushButton* include = Buttons::tinted(tr("I Understand, Include Passwords and Keys"), SystemColors::orange());
    include->setObjectName(QStringLiteral("includeKeychainButton"));
    addButtons(decline, include);
}

} // namespace zuvo
