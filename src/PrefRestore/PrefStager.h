#pragma once

#include "Platform/AppPaths.h"
#include "Platform/Clock.h"
#include "Platform/DiskState.h"
#include "PrefRestore/StagedPrefBundle.h"
#include "Transfer/Accounts/ReceivedPathRule.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace zuvo {

// The on-disk store of held-back preference files: one folder per bundle below the staging
// root, holding the files at their home-relative places and a bundle.json record. The store
// keeps nothing in memory, so bundles staged by an earlier run are found by a later one.
//
// Bundle keys are single path components, records must name their own folder and every
// destination must pass the rule for received paths in the user's home: nothing a record says
// can make the store read, write or delete outside its root and that home.
//
// Synchronous and not thread-safe: one operation at a time, on the main thread. Failures of the
// file system are thrown as std::system_error.
class PrefStager {
public:
    struct StageInput {
        // Where the file is now.
        QString sourceAbsolutePath;
        // Where it belongs, a home-relative tilde path; recorded unchanged.
        QString destinationRelativePath;
        quint64 size = 0;
        std::optional<quint16> mode;
    };

    // What apply does with a file that already exists at a destination.
    enum class ApplyConflict {
        replace,
        skip,
    };

    static constexpr const char* kRecordName = "bundle.json";
    // The store's list of the destinations it has placed files at; no bundle key names it.
    static constexpr const char* kPlacedRecordName = ".placed.json";

    // The store of the user whose home this is.
    static QString stagingRootFor(const QString& homeFolder);

    // Makes nothing on disk: the root (mode 0700) is made when the first bundle is staged; a
    // missing root is an empty store. Tilde paths expand to `homeFolder`.
    explicit PrefStager(const QString& stagingRoot, const QString& homeFolder = AppPaths::homeFolder(),
                        Clock& clock = Clock::system());

    const QString& stagingRoot() const { return m_root; }
    const QString& homeFolder() const { return m_rule.homeFolder(); }

    // Where a received file's tilde path lies in the home, or nothing when the rule for received
    // paths refuses it (or it names the home itself).
    std::optional<QString> resolve(const QString& tildePath) const;

    // Moves the files into the bundle's folder and writes its record, replacing any earlier
    // record of the key. A key that is not a valid bundle key, or a destination that the rule
    // refuses, fails before anything is moved. Stops at the first failure; files moved by then
    // stay in the folder without a record entry.
    StagedPrefBundle stage(const QString& bundleKey, const QString& displayName, const QStringList& triggers,
                           const QList<StageInput>& files, std::chrono::seconds restoreWindow,
                           bool originatedFromMDM);

    // Moves a bundle's files to their destinations, then deletes its folder. Returns the
    // destinations applied, in entry order. Throws PrefStagerError::unknownBundle when the key
    // has no valid record; a failure midway leaves the files applied so far in place and the
    // bundle with its record. The destinations placed are remembered, a failure midway too.
    QStringList apply(const QString& bundleKey, ApplyConflict onConflict);

    // The destinations (as the bundles' records name them) of every file an apply of this store
    // has placed, in the order first placed: those files are the user's now.
    QStringList placedDestinations() const;
    // Forgets that an apply placed files at `destinations`: a cancel took them away again. The
    // list goes when nothing is left in it.
    void forgetPlaced(const QStringList& destinations) const;

    // Every bundle with a valid record, earliest staging first (equal times in name order).
    QList<StagedPrefBundle> listStaged() const;

    // Deletes a bundle's folder without applying it; a missing folder is an error.
    void remove(const QString& bundleKey);

    // A staged file to take back: where it belongs, and what it was when it was staged.
    struct Withdrawal {
        QString destinationRelativePath;
        DiskState staged;
    };
    // What became of it.
    struct Withdrawn {
        enum class Outcome {
            // It is gone from the store.
            removed,
            // What the store holds for it is not what was staged: left in the bundle's folder,
            // at `stagedPath`.
            changed,
            // The bundle does not list it: applied, discarded, or never staged there.
            notHeld,
            // It could not be removed, for `reason`; it stays at `stagedPath`.
            failed,
        };
        Outcome outcome = Outcome::notHeld;
        QString stagedPath;
        QString reason;

        bool operator==(const Withdrawn&) const = default;
    };
    // Takes `files` back out of the bundle `bundleKey`, without applying them: each goes from the
    // store while it is still what was staged, and leaves the bundle's record, so that nothing
    // applies it. A bundle whose record is left with nothing goes, and so do the folders of the
    // bundle left empty. One outcome per file, in order.
    QList<Withdrawn> withdraw(const QString& bundleKey, const QList<Withdrawal>& files);

    // Deletes every bundle whose expiry has passed and gives their keys.
    QStringList discardExpired();

    // One path component of letters, numbers, ".", "-" and "_" that does not begin with ".".
    static bool isValidBundleKey(const QString& key);

private:
    QString folderOf(const QString& key) const;
    // Where a destination lies inside a bundle's folder, or nothing when it is refused.
    std::optional<QString> storedRelativePath(const QString& destination) const;
    std::optional<StagedPrefBundle> readBundle(const QString& key) const;
    void writeManifest(const StagedPrefBundle& bundle, const QString& folder) const;
    void rememberPlaced(const QStringList& destinations) const;

    QString m_root;
    ReceivedPathRule m_rule;
    Clock& m_clock;
};

} // namespace zuvo
