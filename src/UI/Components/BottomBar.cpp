#include "UI/Components/BottomBar.h"

#include "UI/Components/Buttons.h"
#include "UI/Components/Keyboard.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace zuvo {

BottomBar::BottomBar(const QString& primaryText, QWidget* parent)
    : QWidget(parent)
    , m_back(Buttons::bordered(tr("Back")))
{
    m_back->setObjectName(QStringLiteral("backButton"));
    Keyboard::escapeClicks(m_back);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_back);
    row->addStretch(1);
    if (!primaryText.isEmpty()) {
        m_primary = Buttons::prominent(primaryText);
        m_primary->setObjectName(QStringLiteral("primaryButton"));
        Keyboard::returnClicks(m_primary);
        row->addWidget(m_primary);
    }
}

} // namespace zuvo
