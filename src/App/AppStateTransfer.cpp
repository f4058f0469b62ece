#include "App/AppState.h"

#include "App/AppStateLog.h"
#include "App/ManifestSnapshot.h"
#include "Platform/Log.h"
#include "Platform/Outcome.h"

#include <QCoroSignal>

namespace zuvo {

void AppState::startTransfer()
{
    // However often the transfer screen comes on screen, one transfer runs per identifier.
    if (isTransferStarted())
        return;
    m_startedTransferID = m_transferID;

    if (m_demoMode) {
        startMigrationLog();
        demoStartTransfer();
        return;
    }

    transferProgress().setStartedAt(clock().now());
    startMigrationLog();
    TransferEngine* engine = m_transferEngine.get();
    if (!engine) {
        TransferProgress& progress = transferProgress();
        progress.setTransferring(true);
        progress.setTotalBytes(categoryManager().totalSelectedSize());
        // Without a manifest there is no file count; the bar counts the selected categories.
        progress.setTotalFiles(categoryManager().selectedCategories().size());
        return;
    }
    if (const std::optional<UserMapping>& mapping = userMapper().mapping())
        engine->setUserMapping(*mapping, &userMapper(), &permissionsCorrector());
    engine->setSides({hostName(), m_selectedPeer ? m_selectedPeer->hostname : QString(),
                      transportName(connectionManager().activeTransport())});
    runTransfer(this, engine, m_migration);
}

QCoro::Task<> AppState::runTransfer(QPointer<AppState> self, QPointer<TransferEngine> engine, quint64 migration)
{
    // Kept here, so the end of the run can be read even when the engine has been dropped.
    const std::shared_ptr<TransferProgress> progress = engine->sharedProgress();
    const auto current = [&] { return self && migration == self->m_migration; };
    // Nobody awaits this run: a failure it did not expect ends it as failed, shown, here.
    try {
        co_await runStartedTransfer(self, engine, progress);
    } catch (...) {
        const QString text = TransferEngine::unexpectedFailureText(std::current_exception());
        qCCritical(lcAppState, "Transfer failed: %s", Log::privateUtf8(text).constData());
        progress->setError(text);
        progress->endRun();
    }

    if (!current())
        co_return;
    if (!progress->isComplete() && !progress->isCancelled() && !progress->error())
        co_return;
    self->transferProgress().setCompletedAt(self->clock().now());
    self->goToNext();
}

QCoro::Task<> AppState::runStartedTransfer(QPointer<AppState> self, QPointer<TransferEngine> engine,
                                           std::shared_ptr<TransferProgress> progress)
{
    const quint64 migration = self->m_migration;
    const auto current = [&] { return self && migration == self->m_migration; };
    if (self->m_deviceRole == DeviceRole::source) {
        TransferManifest manifest = co_await self->buildTransferManifest();
        if (!current() || !engine)
            co_return;
        // The destination's user has not started that side yet: the manifest would wait there
        // for them, longer than an answer may take. The screens say so meanwhile.
        Clock& clock = self->clock();
        while (current() && engine && self->m_destinationAwaitsUser && !progress->isCancelled())
            co_await clock.sleep(kDestinationUserPoll);
        if (!current() || !engine)
            co_return;
        // The destination answers a question before it reads the manifest, on the same
        // connection: one still open (its check may have timed out) is let finish first, or the
        // run would take its answer for the manifest's.
        while (current() && engine && self->m_destinationQuestionOpen) {
            qCInfo(lcAppState, "Waiting for the destination's answer to the open question");
            auto closed = qCoro(self.data(), &AppState::destinationQuestionOpenChanged);
            co_await closed;
        }
        if (!current() || !engine)
            co_return;
        // A cancel while the manifest was being built: starting the run now would clear it.
        if (!progress->isCancelled()) {
            if (const std::optional<UserMapping>& mapping = self->userMapper().mapping())
                manifest.applyUserMapping(*mapping);
            // What the review screens chose last is what this transfer applies.
            self->applyTransferSettings();
            engine->prepare(manifest);
            self->setTransferProgress(progress);
            co_await engine->startTransfer();
        }
    } else {
        co_await engine->receiveTransfer();
        if (current())
            self->setTransferProgress(progress);
    }
}

QCoro::Task<BuiltManifest> AppState::buildManifest() const
{
    // A copy of the selection, so nothing the main thread changes meanwhile is read half-way.
    // Made outside the co_await: GCC 12 destroys temporaries of an awaited expression twice.
    QCoro::Task<BuiltManifest> building = ManifestBuilder::buildOnThreadPool(ManifestSnapshot::requestOf(*this));
    co_return co_await std::move(building);
}

QCoro::Task<TransferManifest> AppState::buildTransferManifest() const
{
    QCoro::Task<BuiltManifest> building = buildManifest();
    BuiltManifest built = co_await std::move(building);
    co_return std::move(built.manifest);
}

QCoro::Task<> AppState::resumeTransfer()
{
    if (QPointer<TransferEngine> engine = m_transferEngine.get())
        co_await engine->resumeTransfer();
}

QCoro::Task<> AppState::cancelTransfer()
{
    QPointer<AppState> self(this);
    const quint64 migration = m_migration;
    if (QPointer<TransferEngine> engine = m_transferEngine.get()) {
        co_await engine->cancelAndCleanup();
        if (!self || migration != m_migration)
            co_return;
    } else {
        TransferProgress& progress = transferProgress();
        progress.setCancelled(true);
        progress.endRun();
    }
    qCInfo(lcAppState, "Transfer cancelled by the user");
    goToNext();
}

MigrationOutcome AppState::migrationOutcome() const
{
    return MigrationOutcome::of(transferProgress());
}

TransferAccount AppState::migrationAccount() const
{
    const TransferProgress& progress = transferProgress();
    if (progress.agreedAccount())
        return *progress.agreedAccount();
    TransferAccount account = progress.ownAccount();
    account.nameMachines(m_deviceRole == DeviceRole::source, hostName(),
                         m_selectedPeer ? m_selectedPeer->hostname : QString());
    account.connectionType = transportName(connectionManager().activeTransport());
    return account;
}

void AppState::discardStagedPreferences(const QString& bundleKey)
{
    StagedPrefService& service = stagedPrefService();
    try {
        service.stager().remove(bundleKey);
    } catch (const std::exception& error) {
        // Gone already, or not removable: the store's own listing says what is left.
        qCWarning(lcAppState, "Could not discard the staged preferences %s: %s",
                  Log::privateUtf8(bundleKey).constData(), Log::privateUtf8(QString::fromUtf8(error.what())).constData());
    }
    service.setStaged(service.stager().listStaged());
}

} // namespace zuvo
