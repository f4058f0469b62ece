/*
 * A clickable header row (chevron, optional symbol, title) opens and closes a body of caption
 * lines, each wrapped in a keyboard stop. setLines rebuilds the body only when the lines differ
 * from those shown. fitLines sets each line's minimum height for the current width after every
 * rebuild and resize. Opening queues a step that flushes pending layout requests and then scrolls
 * the lines into view.
 */
#include "UI/Components/DisclosureGroup.h"

#include "UI/Components/Keyboard.h"
#include "UI/Components/ReadingStop.h"
#include "UI/Components/RowButton.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace zuvo {

DisclosureGroup::DisclosureGroup(const QString& symbol, const QColor& color, QWidget* parent)
    : QWidget(parent)
    , m_toggle(new RowButton)
    , m_chevron(new SymbolIcon(QStringLiteral("chevron.right"), 12, color))
    , m_title(Typography::label(QString(), TextStyle::callout))
    , m_body(new QWidget)
    , m_lines(new QVBoxLayout(m_body))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    m_toggle->setObjectName(QStringLiteral("disclosureToggle"));
    auto* row = new QHBoxLayout(m_toggle);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(6);
    row->addWidget(m_chevron);
    if (!symbol.isEmpty())
        row->addWidget(new SymbolIcon(symbol, 14, color));
    m_title->setWordWrap(false);
    // Inside a button a label would take the button's text colour.
    m_title->setForegroundRole(QPalette::WindowText);
    if (color.isValid())
        Typography::setColor(m_title, color);
    row->addWidget(m_title, 1);
    // This covers only the children present now. Clicks on the chevron, symbol or title therefore
    // land on the toggle button itself.
    for (QWidget* child : m_toggle->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The scroll into view is queued rather than run here. showOpenedLines returns at once if the
    // group has been closed again before it runs.
    connect(m_toggle, &QAbstractButton::clicked, this, [this] {
        setExpanded(!m_expanded);
        if (m_expanded)
            QMetaObject::invokeMethod(this, &DisclosureGroup::showOpenedLines, Qt::QueuedConnection);
    });
    column->addWidget(m_toggle);

    m_body->setObjectName(QStringLiteral("disclosureLines"));
    // Each line is a stop for the keyboard, whose ring takes part of the inset.
    m_lines->setContentsMargins(18 - ReadingStop::kRingRoom, 0, 0, 0);
    m_lines->setSpacing(0);
    m_body->hide();
    column->addWidget(m_body);
}

QString DisclosureGroup::title() const
{
    return m_title->text();
}

void DisclosureGroup::setTitle(const QString& title)
{
    m_title->setText(title);
    m_toggle->setAccessibleName(title);
}

void DisclosureGroup::setLines(const QStringList& lines)
{
    // Screens set the lines at every redraw, which mostly leaves them as they are.
    if (lines == m_shownLines)
        return;
    m_shownLines = lines;
    // takeAt returns null once the layout is empty, which ends the loop; each old line's widget
    // and its layout item are deleted.
    while (QLayoutItem* item = m_lines->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString& line : lines) {
        // A path has no spaces to wrap at; it may break after each of its slashes.
        QString shown = line;
        // A zero-width space after each slash gives the label a break point without changing what
        // is seen. The accessible name keeps the original text.
        shown.replace(QLatin1Char('/'), QStringLiteral("/\u200B"));
        QLabel* label = Typography::label(shown, TextStyle::caption, QFont::Normal, Tone::secondary);
        label->setObjectName(QStringLiteral("disclosureLine"));
        label->setAccessibleName(line);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_lines->addWidget(ReadingStop::around(label));
    }
    fitLines();
}

void DisclosureGroup::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitLines();
}

void DisclosureGroup::fitLines()
{
    const QMargins inset = m_lines->contentsMargins();
    // The usable text width is the group's width minus the lines' inset and a ring's room on each
    // side. Before the group has any width this is zero or less, and nothing is changed.
    const int width = contentsRect().width() - inset.left() - inset.right() - 2 * ReadingStop::kRingRoom;
    if (width <= 0)
        return;
    for (int i = 0; i < m_lines->count(); ++i) {
        // Each line's label is found by object name inside its stop; a stop without one is
        // skipped. The wrapped height for the width becomes the minimum, so layouts cannot squeeze
        // a wrapped line shorter.
        if (auto* label = m_lines->itemAt(i)->widget()->findChild<QLabel*>(QStringLiteral("disclosureLine")))
            label->setMinimumHeight(label->heightForWidth(width));
    }
}

void DisclosureGroup::showOpenedLines()
{
    if (!m_expanded)
        return;
    // The lines take their room once the layouts around them have been asked again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    Keyboard::bringIntoView(m_body, m_toggle);
}

void DisclosureGroup::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    // The chevron turns 90 degrees while open and back when closed. expandedChanged goes out only
    // on a real change, because of the early return above.
    m_chevron->setRotation(expanded ? 90 : 0);
    m_body->setVisible(expanded);
    Q_EMIT expandedChanged();
}

} // namespace zuvo
