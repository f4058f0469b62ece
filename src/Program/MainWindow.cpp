/*
 * Builds the program's single fixed-size window and picks its content once, from the resolved
 * deployment mode: the managed status view on the transfer, or a Sessions object feeding a
 * ContentView whose title becomes the window's. Keyboard activation and the focus ring style are
 * installed before any content is made. closeEvent closes every visible dialog among the window's
 * children and then emits closed, only when the close was accepted.
 */
#include "Program/MainWindow.h"

#include "App/AppState.h"
#include "App/Sessions.h"
#include "Program/ContentView.h"
#include "App/TransferController.h"
#include "UI/Components/AppIcon.h"
#include "UI/Components/FocusRingStyle.h"
#include "UI/Components/Keyboard.h"
#include "UI/Components/WindowGeometry.h"
#include "UI/Managed/ManagedStatusView.h"

#include <QCloseEvent>
#include <QDialog>
#include <QVBoxLayout>

namespace zuvo {

MainWindow::MainWindow(AppState& appState, ScreenTable screens, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
    Keyboard::installActivation();
    FocusRingStyle::install();
    setFixedSize(kWindowSize);
    setWindowIcon(AppIcon::icon());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    // The profile's deployment mode is read here, so the content chosen stays for the window's
    // whole life.
    if (appState.profileManager().resolvedManagedDeployment().deploymentMode == DeploymentMode::managed) {
        setWindowTitle(QStringLiteral("zuvo"));
        m_content = new ManagedStatusView(appState.transfer());
        m_content->setAutoFillBackground(true);
    } else {
        // Sessions takes the window as parent and goes with it; the ContentView gets no parent
        // until addWidget places it in the column.
        m_sessions = new Sessions(appState, this);
        m_contentView = new ContentView(*m_sessions, std::move(screens));
        // The title is copied now, because the connection below only carries later changes.
        setWindowTitle(m_contentView->windowTitle());
        connect(m_contentView, &QWidget::windowTitleChanged, this, &QWidget::setWindowTitle);
        m_content = m_contentView;
    }
    column->addWidget(m_content);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // A close that was refused leaves the sheets open and emits nothing.
    if (!event->isAccepted())
        return;
    // A sheet that came up while the window closed goes with it; none stays on its own.
    for (QDialog* sheet : findChildren<QDialog*>()) {
        if (sheet->isVisible())
            sheet->close();
    }
    Q_EMIT closed();
}

} // namespace zuvo
