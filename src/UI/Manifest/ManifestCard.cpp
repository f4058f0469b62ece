/*
 * Gives each manifest card the same outlined, rounded panel with a 16-pixel inner margin, and
 * swaps its content for a fresh empty column each time a subclass redraws.
 */
#include "UI/Manifest/ManifestCard.h"

#include "UI/Components/SystemColors.h"

#include <QVBoxLayout>

namespace zuvo {

ManifestCard::ManifestCard(const QString& name, QWidget* parent)
    : Card(parent)
    , m_column(new QVBoxLayout(this))
{
    setObjectName(name);
    setRadius(12);
    setFill(palette().color(QPalette::Base));
    setStroke(SystemColors::separator(palette()), 1);
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(0);
}

QVBoxLayout* ManifestCard::replaceContent()
{
    // Deleted later: a control of the old content may be the one being clicked.
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    // The fresh content goes at the end of the outer column, after the hidden old one.
    m_content = new QWidget;
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_column->addWidget(m_content);
    return column;
}

} // namespace zuvo
