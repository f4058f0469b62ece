#include "UI/UserMapping/ConflictWarningSheet.h"

#include "UI/Components/Buttons.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zuvo {

ConflictWarningSheet::ConflictWarningSheet(ConflictPolicy policy, QWidget* parent)
    : Sheet(500, parent)
{
    setObjectName(QStringLiteral("conflictWarningSheet"));
    setWindowTitle(tr("This Account Already Has Files"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(20);
    column->addWidget(new SymbolIcon(QStringLiteral("exclamationmark.triangle.fill"), 40, SystemColors::orange()), 0,
                      Qt::AlignHCenter);
    QLabel* title = Typography::label(tr("This Account Already Has Files"), TextStyle::title2, QFont::Bold);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    QLabel* text = Typography::label(explanation(policy), TextStyle::body, QFont::Normal, Tone::secondary);
    text->setObjectName(QStringLiteral("conflictExplanation"));
    text->setAlignment(Qt::AlignCenter);
    Typography::fitWidth(text, 400);
    column->addWidget(text, 0, Qt::AlignHCenter);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(16);
    buttons->addStretch(1);
    QPushButton* goBack = Buttons::bordered(tr("Go Back"));
    goBack->setObjectName(QStringLiteral("goBackButton"));
    connect(goBack, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(goBack);
    QPushButton* proceed = Buttons::prominent(tr("Continue"));
    proceed->setObjectName(QStringLiteral("continueButton"));
    proceed->setDefault(true);
    connect(proceed, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(proceed);
    buttons->addStretch(1);
    column->addLayout(buttons);
}

QString ConflictWarningSheet::explanation(ConflictPolicy policy)
{
    const QString existing = tr("There are already files in this account.");
    switch (policy) {
    case ConflictPolicy::skip:
    case ConflictPolicy::ask:
        return existing + QLatin1Char(' ')
            + tr("If any files overlap with what's being migrated, the existing files will be kept \u2014 nothing "
                 "will be overwritten.");
    case ConflictPolicy::overwrite:
        return existing + QLatin1Char(' ')
            + tr("If any files overlap with what's being migrated, the migrated files will replace them, as the "
                 "conflict policy \u201COverwrite destination\u201D says.");
    case ConflictPolicy::keepNewer:
        return existing + QLatin1Char(' ')
            + tr("If any files overlap with what's being migrated, the newer of the two versions will be kept, as "
                 "the conflict policy \u201CKeep the newer file\u201D says.");
    }
    return existing;
}

} // namespace zuvo
