/*
 * Drives the welcome step. The profile questions go straight to the session's profile manager, and
 * getStarted hands control to the session. Two coroutines push blocking work onto
 * BackgroundWork::pool() and then resume to store the result and signal it. Each coroutine holds a
 * QPointer to itself across its await and returns at once if the controller was destroyed
 * meanwhile, so no member is touched after deletion. The references the profile getters return
 * point into the profile manager, not into this controller.
 */
#include "App/WelcomeController.h"

#include "Helpers/HelperInstaller.h"
#include "Platform/BackgroundWork.h"
#include "Platform/PropertyUpdate.h"
#include "Transfer/TransferLeftovers.h"

#include <QCoroFuture>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <utility>

namespace zuvo {

namespace welcome {
namespace {

// Fetches and decodes a picture on the thread it runs on, waiting there; a null image for
// anything but a picture in time.
QImage fetchImage(const QUrl& url, std::chrono::milliseconds timeout)
{
    // The manager is declared before the reply, so the reply, owned by the unique_ptr, is
    // destroyed first while its manager still exists.
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setTransferTimeout(int(timeout.count()));
    const std::unique_ptr<QNetworkReply> reply(network.get(request));
    // A reply that has already finished will not emit finished again, so waiting on the loop then
    // would never return; this check skips the wait.
    if (!reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    // Any network error, the transfer timeout included, gives a null image, and so do bytes QImage
    // cannot decode.
    return reply->error() == QNetworkReply::NoError ? QImage::fromData(reply->readAll()) : QImage();
}

} // namespace
} // namespace welcome

WelcomeController::WelcomeController(Session& session, QObject* parent)
    : StepController(session, parent)
{
}

const std::optional<QString>& WelcomeController::brandingName() const
{
    return m_session.profileManager().brandingName();
}

const std::optional<QUrl>& WelcomeController::brandingLogoURL() const
{
    return m_session.profileManager().brandingLogoURL();
}

bool WelcomeController::isWithinMigrationWindow() const
{
    return m_session.profileManager().isWithinMigrationWindow();
}

const std::optional<TimeOfDay>& WelcomeController::migrationWindowStart() const
{
    return m_session.profileManager().migrationWindowStart();
}

const std::optional<TimeOfDay>& WelcomeController::migrationWindowEnd() const
{
    return m_session.profileManager().migrationWindowEnd();
}

bool WelcomeController::isDemonstrationOffered() const
{
    return m_session.profileManager().enableDemoMode();
}

void WelcomeController::getStarted(bool demonstration)
{
    if (demonstration) {
        m_session.askForDemonstration();
        return;
    }
    m_session.goToNext();
}

QCoro::Task<> WelcomeController::loadBrandingLogo()
{
    const std::optional<QUrl>& url = brandingLogoURL();
    // These flags are read on the caller's thread before the first await, so two calls in a row
    // start a single fetch: the second sees the loading flag the first one set.
    if (!url || m_brandingLogoLoading || !m_brandingLogo.isNull())
        co_return;
    QPointer<WelcomeController> self(this);
    setBrandingLogoLoading(true);
    QFuture<QImage> fetching = QtConcurrent::run(BackgroundWork::pool(), &welcome::fetchImage, *url,
                                                 std::chrono::milliseconds(kLogoTimeout));
    const QImage image = co_await fetching;
    if (!self)
        co_return;
    // A failed fetch leaves m_brandingLogo null and emits no brandingLogoChanged; only the loading
    // flag drops.
    if (!image.isNull()) {
        m_brandingLogo = image;
        Q_EMIT brandingLogoChanged();
    }
    setBrandingLogoLoading(false);
}

void WelcomeController::setBrandingLogoLoading(bool loading)
{
    updateProperty(this, m_brandingLogoLoading, loading, &WelcomeController::isBrandingLogoLoadingChanged);
}

QCoro::Task<> WelcomeController::lookForUnfinishedTransfers()
{
    QPointer<WelcomeController> self(this);
    setLookingForUnfinishedTransfers(true);
    QFuture<std::pair<QList<ResumeState>, QStringList>> listing = QtConcurrent::run(
        BackgroundWork::pool(), [] { return std::pair(ResumeState::listAll(), TransferLeftovers::withoutCheckpoint()); });
    auto [found, orphans] = co_await listing;
    if (!self)
        co_return;
    m_unfinishedTransfers = std::move(found);
    setLookingForUnfinishedTransfers(false);
    // The flag is reset before the signal, so a listener already sees
    // isLookingForUnfinishedTransfers() as false. The orphans are then discarded one after
    // another, each awaited before the next starts.
    Q_EMIT unfinishedTransfersFound();
    // No transfer receives while the welcome screen shows.
    for (const QString& transferID : std::as_const(orphans))
        co_await TransferLeftovers::discard(transferID, HelperInstaller::shared());
}

void WelcomeController::setLookingForUnfinishedTransfers(bool looking)
{
    updateProperty(this, m_lookingForUnfinishedTransfers, looking,
                   &WelcomeController::isLookingForUnfinishedTransfersChanged);
}

QCoro::Task<> WelcomeController::discardUnfinishedTransfer(QString transferID)
{
    // Where its files were received, as its checkpoint names it.
    std::optional<QString> home;
    // Every checkpoint is scanned, so with duplicate IDs the last match wins. An unknown ID leaves
    // home empty for discard.
    for (const ResumeState& state : std::as_const(m_unfinishedTransfers)) {
        if (state.transferID == transferID)
            home = state.receivingHome;
    }
    co_await TransferLeftovers::discard(std::move(transferID), HelperInstaller::shared(), std::move(home));
}

} // namespace zuvo
