#pragma once

#include "PrefRestore/AppInstallWatcher.h"
#include "PrefRestore/AppPrefMapper.h"
#include "PrefRestore/HomebrewWatcher.h"
#include "ConfigurationProfile/MDMAppManifest.h"
#include "PrefRestore/PrefRestoreMode.h"
#include "PrefRestore/PrefStager.h"
#include "PrefRestore/StagedPrefBundle.h"
#include "Transfer/Model/HandedOverFile.h"
#include "Transfer/Model/TransferManifest.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace zuvo {

// The destination's policy for received application preferences. When the application-data
// category has been received, its files are grouped by owning application and, unless the
// restore mode is immediate, each group is held back as a staged bundle. A bundle is applied
// when one of its trigger applications is found installed (not in manual mode), when the user
// asks, or discarded once it has expired.
//
// One per process, on the main thread. The application state configures and starts it each
// time it creates a destination transfer engine.
class StagedPrefService : public QObject {
    Q_OBJECT

public:
    static constexpr int kDefaultRestoreWindowDays = 7;

    // The three components live as long as the service; the watchers' callbacks are taken over.
    StagedPrefService(PrefStager& stager, AppInstallWatcher& watcher, HomebrewWatcher& homebrew,
                      QObject* parent = nullptr);

    PrefRestoreMode restoreMode() const { return m_restoreMode; }
    void setRestoreMode(PrefRestoreMode mode);
    qint64 restoreWindowDays() const { return m_restoreWindowDays; }
    void setRestoreWindowDays(qint64 days);
    // The store's bundles as last listed, oldest first.
    const QList<StagedPrefBundle>& staged() const { return m_staged; }
    void setStaged(const QList<StagedPrefBundle>& bundles);
    const QList<MDMAppManifest::IncomingApp>& mdmIncomingApps() const { return m_mdmIncomingApps; }
    void setMdmIncomingApps(const QList<MDMAppManifest::IncomingApp>& apps);
    // The Homebrew executable, once found.
    const std::optional<QString>& homebrewDetectedAt() const { return m_homebrewDetectedAt; }
    void setHomebrewDetectedAt(const std::optional<QString>& path);

    PrefStager& stager() const { return m_stager; }

    // Discards expired bundles, loads the list, reports the installed applications and starts
    // watching for new ones and for Homebrew.
    void start();

    void registerMDMManifest(const MDMAppManifest& manifest);

    // What the destination runs when it has finished a category, with the category's completed
    // items: stages the received preference files of "applicationData", then applies at once
    // the new bundles whose application is already known to be installed (unless in manual
    // mode). Files that belong to no application, and files the store placed before (applied
    // by an earlier run), stay where the transfer wrote them.
    QCoro::Task<> absorbCompletedFiles(QString categoryID, QList<TransferManifest::FileItem> items);

    // What the destination runs when a cancel undoes its run, before it removes the files the
    // run placed, with those of them the run took from where they landed: each that this service
    // staged since it last started is taken back out of its bundle, so that nothing applies it,
    // and goes from the store while it is still what landed. Tells what became of each it held;
    // one it no longer holds (applied meanwhile) is left to the run, where it landed, and the
    // store forgets that it placed it. What the staging made and left empty goes.
    QCoro::Task<QList<HandedOverFile::Withdrawn>> withdrawStaged(QList<HandedOverFile> files);

    // Applies one bundle for the user, in any mode; false (and logged) when it fails.
    bool applyManually(const QString& bundleKey);

Q_SIGNALS:
    void restoreModeChanged();
    void restoreWindowDaysChanged();
    void stagedChanged();
    void mdmIncomingAppsChanged();
    void homebrewDetectedAtChanged();

private:
    struct Group {
        AppPrefMapper::Classification classification;
        QList<PrefStager::StageInput> inputs;
        // The received files' relative paths, one for each input.
        QStringList items;
    };

    void stageApplicationData(const QList<TransferManifest::FileItem>& items);
    void handleAppAppeared(const QString& bundleID);
    void applyAutomatically(const StagedPrefBundle& bundle);
    std::chrono::seconds restoreWindow() const;

    PrefStager& m_stager;
    AppInstallWatcher& m_watcher;
    HomebrewWatcher& m_homebrew;
    PrefRestoreMode m_restoreMode = PrefRestoreMode::staged;
    qint64 m_restoreWindowDays = kDefaultRestoreWindowDays;
    QList<StagedPrefBundle> m_staged;
    QList<MDMAppManifest::IncomingApp> m_mdmIncomingApps;
    std::optional<QString> m_homebrewDetectedAt;
    // What was staged since the last start, by the received file's relative path: the bundle
    // and where the file belongs.
    struct StagedFile {
        QString bundleKey;
        QString destination;
    };
    QHash<QString, StagedFile> m_stagedSinceStart;
    // Where the bundles applied by themselves since the last start put the files staged since.
    QStringList m_placedSinceStart;
    // Whether the store was there before anything was staged since the last start.
    std::optional<bool> m_storeWasThere;
};

} // namespace zuvo
