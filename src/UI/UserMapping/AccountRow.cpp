/*
 * A clickable row for one account. The constructor gives the row an empty holder layout, and build
 * fills it with one face widget drawn from m_choice. The face shows an avatar, the name with
 * optional badges, the username, any reason the home is unavailable, any refusal, and a checkmark
 * when selected. setChoice compares with the current choice and, when it differs, deletes the face
 * and builds a new one. The row widget itself persists, and its enabled state and accessible text
 * follow the choice.
 */
#include "UI/UserMapping/AccountRow.h"

#include "UI/Components/Avatar.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace zuvo {

namespace {

// The icon and the label both take the given colour, the label through its WindowText palette
// role.
QWidget* badge(const QString& symbol, const QString& text, const QColor& color, const char* name)
{
    auto* badge = new QWidget;
    badge->setObjectName(QString::fromLatin1(name));
    auto* row = new QHBoxLayout(badge);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    row->addWidget(new SymbolIcon(symbol, 11, color));
    QLabel* label = Typography::label(text, TextStyle::caption2);
    label->setWordWrap(false);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, color);
    label->setPalette(colours);
    row->addWidget(label);
    return badge;
}

} // namespace

AccountRow::AccountRow(const AccountChoice& choice, QWidget* parent)
    : RowButton(parent)
    , m_choice(choice)
{
    setObjectName(QStringLiteral("accountRow"));
    // The holder stays empty here; build depends on it through layout().
    auto* holder = new QHBoxLayout(this);
    holder->setContentsMargins(0, 0, 0, 0);
    build();
}

void AccountRow::setChoice(const AccountChoice& choice)
{
    // An equal choice keeps the existing face, so repeated updates cost nothing.
    if (choice == m_choice)
        return;
    m_choice = choice;
    // The row itself stays, and with it the focus; what it shows is drawn anew.
    delete m_face;
    // Deleting the old face takes it out of the holder layout, so the holder never has more than
    // one face after build.
    build();
}

void AccountRow::build()
{
    const UserAccount& account = m_choice.account;
    const bool isSelected = m_choice.isSelected;
    setAccessibleName(account.fullName);
    const QColor accent = SystemColors::accent(palette());
    m_face = new QWidget;
    auto* row = new QHBoxLayout(m_face);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(14);
    layout()->addWidget(m_face);

    auto* avatar = new Avatar(40, Typography::font(TextStyle::body, QFont::DemiBold, Typography::Design::rounded));
    // Selected: a 12% accent fill with accent initials. Otherwise: a 60% separator fill with
    // secondary text.
    avatar->setColors(isSelected ? SystemColors::withOpacity(accent, 0.12)
                                 : SystemColors::withOpacity(SystemColors::separator(palette()), 0.6),
                      isSelected ? accent : SystemColors::text(palette(), Tone::secondary));
    avatar->setName(account.fullName);
    row->addWidget(avatar);

    auto* text = new QVBoxLayout;
    text->setSpacing(3);
    auto* firstLine = new QHBoxLayout;
    firstLine->setSpacing(6);
    QLabel* fullName = Typography::label(account.fullName, TextStyle::body, QFont::Medium);
    fullName->setWordWrap(false);
    firstLine->addWidget(fullName);
    // The logged-in badge needs both the choice asking for it and the account being the current
    // user.
    if (m_choice.marksCurrentUser && account.isCurrentUser)
        firstLine->addWidget(badge(QStringLiteral("person.fill.checkmark"), tr("You're logged in"),
                                   SystemColors::green(), "loggedInBadge"));
    // The managed badge depends only on the account and uses the accent colour.
    if (account.isMDMManaged)
        firstLine->addWidget(badge(QStringLiteral("building.2.fill"), tr("Managed by IT"), accent, "managedBadge"));
    firstLine->addStretch(1);
    text->addLayout(firstLine);
    QLabel* username = Typography::label(account.username, TextStyle::caption, QFont::Normal, Tone::secondary);
    username->setFont(Typography::font(TextStyle::caption, QFont::Normal, Typography::Design::monospaced));
    text->addWidget(username);
    // A home the computer cannot move: the row says why and cannot be chosen.
    setAccessibleDescription(account.unavailableReason.value_or(m_choice.refusal.value_or(QString())));
    // Rebuilding re-evaluates this, so a row is enabled again once its reason clears.
    setEnabled(!account.unavailableReason);
    if (account.unavailableReason) {
        QLabel* reason =
            Typography::label(*account.unavailableReason, TextStyle::caption, QFont::Normal, Tone::secondary);
        reason->setObjectName(QStringLiteral("unavailableReason"));
        text->addWidget(reason);
    }
    // The chosen account, which nothing could be received into: the row says why, and it stays
    // chosen until another is.
    if (m_choice.refusal) {
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        line->addWidget(new SymbolIcon(QStringLiteral("xmark.octagon.fill"), 13, SystemColors::red()), 0,
                        Qt::AlignTop);
        QLabel* refusal = Typography::label(*m_choice.refusal, TextStyle::caption, QFont::Normal, Tone::secondary);
        refusal->setObjectName(QStringLiteral("receivingHomeRefusal"));
        line->addWidget(refusal, 1);
        text->addLayout(line);
    }
    row->addLayout(text, 1);

    // The checkmark comes after the text, which has stretch 1, so it sits at the right edge.
    if (isSelected)
        row->addWidget(new SymbolIcon(QStringLiteral("checkmark.circle.fill"), 18, accent));
}

} // namespace zuvo
