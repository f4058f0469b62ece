/*
 * Lays out Back, a stretch, then the optional main action in one row. addAction inserts further
 * actions before the main one, so the main action stays rightmost.
 */
#include "UI/Components/BottomBar.h"

#include "UI/Components/Buttons.h"
#include "UI/Components/Keyboard.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace zuvo {

BottomBar::BottomBar(const QString& primaryText, QWidget* parent)
    : QWidget(parent)
    , m_row(new QHBoxLayout(this))
    , m_back(Buttons::bordered(tr("Back")))
{
    m_back->setObjectName(QStringLiteral("backButton"));
    Keyboard::escapeClicks(m_back);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->addWidget(m_back);
    m_row->addStretch(1);
    if (!primaryText.isEmpty()) {
        m_primary = Buttons::prominent(primaryText);
        m_primary->setObjectName(QStringLiteral("primaryButton"));
        Keyboard::returnClicks(m_primary);
        m_row->addWidget(m_primary);
    }
}

void BottomBar::addAction(QWidget* action)
{
    // With a main action, the new one takes its slot and pushes it right, with a 12-pixel gap
    // between them. Without a main action, the new one is appended after the stretch.
    const int at = m_primary ? m_row->indexOf(m_primary) : m_row->count();
    m_row->insertWidget(at, action);
    if (m_primary)
        m_row->insertSpacing(at + 1, 12);
}

} // namespace zuvo
