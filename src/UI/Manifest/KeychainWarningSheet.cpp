#include "UI/Manifest/KeychainWarningSheet.h"

#include "UI/Components/Buttons.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zuvo {

KeychainWarningSheet::KeychainWarningSheet(QWidget* parent)
    : Sheet(500, parent)
{
    setObjectName(QStringLiteral("keychainWarningSheet"));
    setWindowTitle(tr("Keychain Data is Sensitive"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(20);
    column->addWidget(new SymbolIcon(QStringLiteral("exclamationmark.triangle.fill"), 40, SystemColors::orange()), 0,
                      Qt::AlignHCenter);
    QLabel* title = Typography::label(tr("Keychain Data is Sensitive"), TextStyle::title2, QFont::Bold);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    QLabel* text = Typography::label(
        tr("This will copy all saved passwords and credentials to the new Mac. Only include this if you trust the "
           "destination device and it has a strong login password."),
        TextStyle::body, QFont::Normal, Tone::secondary);
    text->setAlignment(Qt::AlignCenter);
    Typography::fitWidth(text, 400);
    column->addWidget(text, 0, Qt::AlignHCenter);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(16);
    buttons->addStretch(1);
    QPushButton* decline = Buttons::bordered(tr("Don't Include"));
    decline->setObjectName(QStringLiteral("dontIncludeButton"));
    connect(decline, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(decline);
    QPushButton* include = Buttons::tinted(tr("I Understand, Include Keychain"), SystemColors::orange());
    include->setObjectName(QStringLiteral("includeKeychainButton"));
    connect(include, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(include);
    buttons->addStretch(1);
    column->addLayout(buttons);
}

} // namespace zuvo
