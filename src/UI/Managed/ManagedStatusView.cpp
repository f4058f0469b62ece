#include "UI/Managed/ManagedStatusView.h"

#include "App/AppState.h"
#include "UI/Components/Typography.h"

#include <QLabel>
#include <QVBoxLayout>

namespace zuvo {

ManagedStatusView::ManagedStatusView(AppState& appState, QWidget* parent)
    : QWidget(parent)
    , m_appState(appState)
{
    setObjectName(QStringLiteral("managedStatusScreen"));
    auto* column = new QVBoxLayout(this);
    QLabel* title = Typography::label(tr("Managed Migration"), TextStyle::title3, QFont::DemiBold);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title, 0, Qt::AlignCenter);
}

void ManagedStatusView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_wasShown)
        return;
    m_wasShown = true;
    // Runs for the rest of the process; the coordinator is made once however often this shows.
    m_appState.bootstrapManagedModeIfNeeded();
}

} // namespace zuvo
