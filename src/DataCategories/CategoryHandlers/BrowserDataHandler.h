#pragma once

#include "Transfer/Model/CategoryTransferHandler.h"
#include "Platform/RunningProcesses.h"

namespace zuvo {

// Browser data ("browserData"): the profile folders of the browsers it knows. On the
// destination it flags every incoming file of a browser that is running there, telling the
// user to close it; the files are still received.
class BrowserDataHandler final : public CategoryTransferHandler {
public:
    struct BrowserInfo {
        // As shown to the user.
        QString name;
        // What a running program must be called to count as this browser, by any of them.
        QStringList processNames;
        // Tilde paths of its data folders, in the order they are listed.
        QStringList paths;
        // The desktop-file identifier its applications layer entry has.
        QString identifier;
        // Every identifier it may be installed under: the desktop-file identifiers of its
        // packages (Debian's Firefox is "firefox-esr"), its Flatpak and Snap applications'.
        QStringList applicationIDs;
    };

    // In this order: GNOME Web, Google Chrome, Firefox (with the profiles it makes in its XDG
    // place, and those of its Snap and Flatpak), Chromium.
    static const QList<BrowserInfo>& browsers();

    // Every browser's folders, browser by browser.
    static QStringList allPaths();

    // The browser whose data `tildeFolder` is or holds: one of its folders is the folder or
    // lies below it ("~/.config/mozilla" holds Firefox's profiles). Null for any other folder.
    static const BrowserInfo* browserOfFolder(const QString& tildeFolder);

    // The identifiers an application named `applicationID` may be installed under: a
    // browser's all, any other application's its own.
    static QStringList installableIDs(const QString& applicationID);

    // Judges against the user's running programs.
    explicit BrowserDataHandler(QString categoryID);
    BrowserDataHandler(QString categoryID, RunningProcesses processes);

    QString categoryID() const override { return m_categoryID; }

    // Every file below the known browsers' folders that exist, browser by browser; the given
    // paths are not used.
    QList<TransferManifest::FileItem> enumerateFiles(const QStringList& paths,
                                                     ListingReport* report = nullptr) const override;

    // "<name> must be closed before transferring its data" for each entry below a running
    // browser's folders (a plain prefix test on the tilde path), browser by browser.
    QList<DestinationProblem> preflightDestination(const QList<TransferManifest::FileItem>& items) const override;

    // Whether any of the browser's programs runs for the user.
    static bool isRunning(const BrowserInfo& browser, const RunningProcesses& processes);

private:
    QString m_categoryID;
    RunningProcesses m_processes;
};

} // namespace zuvo
