#include "UI/EngineeringTools/EngineeringToolsTab.h"

#include <QApplication>
#include <QVBoxLayout>

namespace zuvo {

EngineeringToolsTab::EngineeringToolsTab(SelectionController& selection, QWidget* parent)
    : QWidget(parent)
    , m_selection(selection)
    , m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(16);
    m_rebuild.setSingleShot(true);
    m_rebuild.setInterval(0);
    connect(&m_rebuild, &QTimer::timeout, this, &EngineeringToolsTab::rebuild);
}

void EngineeringToolsTab::scheduleRebuild()
{
    m_rebuild.start();
}

void EngineeringToolsTab::rebuild()
{
    m_rebuild.stop();
    // A control is known again by its name and accessible name.
    QString focusName;
    QString focusAccessibleName;
    QWidget* focused = QApplication::focusWidget();
    const bool hadFocus = focused && isAncestorOf(focused);
    if (hadFocus) {
        focusName = focused->objectName();
        focusAccessibleName = focused->accessibleName();
    }

    while (QLayoutItem* item = m_column->takeAt(0))
        delete item;
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    build(*m_column);
    // Shown now rather than on the next turn of the event loop, so the tab is never seen empty;
    // a section the build hid stays hidden.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!(child->testAttribute(Qt::WA_WState_ExplicitShowHide) && child->isHidden()))
            child->show();
    }

    if (!hadFocus)
        return;
    for (QWidget* widget : findChildren<QWidget*>(focusName)) {
        if (widget->accessibleName() == focusAccessibleName && widget->focusPolicy() != Qt::NoFocus) {
            widget->setFocus();
            return;
        }
    }
}

} // namespace zuvo
