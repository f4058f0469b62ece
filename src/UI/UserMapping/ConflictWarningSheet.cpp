/*
 * Builds the warning shown before a mapping is confirmed into an account that already holds files
 * or whose files could not be read. The title depends on `unchecked`, and the message comes from
 * `explanation`. Go Back and Continue are handed to the base sheet. `setPolicy` rewrites only the
 * message and reuses the `unchecked` flag kept at construction, so the title stays as it was while
 * the sheet is open.
 */
#include "UI/UserMapping/ConflictWarningSheet.h"

#include "UI/Components/Buttons.h"

#include <QLabel>
#include <QPushButton>

namespace zuvo {

ConflictWarningSheet::ConflictWarningSheet(ConflictPolicy policy, bool unchecked, QWidget* parent)
    : WarningSheet(unchecked ? tr("This Account's Files Could Not Be Checked") : tr("This Account Already Has Files"),
                   explanation(policy, unchecked), parent)
    , m_unchecked(unchecked)
{
    setObjectName(QStringLiteral("conflictWarningSheet"));
    message()->setObjectName(QStringLiteral("conflictExplanation"));
    QPushButton* goBack = Buttons::bordered(tr("Go Back"));
    goBack->setObjectName(QStringLiteral("goBackButton"));
    QPushButton* proceed = Buttons::prominent(tr("Continue"));
    proceed->setObjectName(QStringLiteral("continueButton"));
    // Continue is the default button, so Return presses it rather than Go Back.
    proceed->setDefault(true);
    addButtons(goBack, proceed);
}

void ConflictWarningSheet::setPolicy(ConflictPolicy policy)
{
    message()->setText(explanation(policy, m_unchecked));
}

QString ConflictWarningSheet::explanation(ConflictPolicy policy, bool unchecked)
{
    const QString existing = unchecked ? tr("The files already in this account could not be checked: zuvo cannot read "
                                            "them.")
                                       : tr("There are already files in this account.");
    switch (policy) {
    case ConflictPolicy::skip:
    // Skip and ask share one text, because under both the existing files are kept.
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
    // This is reached only for a value outside the enumerators, such as one cast from an unknown
    // number; the message then states the existing files alone.
    return existing;
}

} // namespace zuvo
