#pragma once

#include "DataCategories/HomeFolder.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QStringList>

namespace zuvo {

// Lists the top-level folders of the user's home folder with their sizes, preselects those of
// the user folders (documents, desktop, downloads, pictures, music, videos, as the home's
// user-dirs.dirs names them) and keeps the user's choice, which narrows the user-files
// category. Hidden folders, the shared "Public" and the Snap applications' "snap" are not
// listed. Lives on the main thread; the listing and the size walks run on the thread pool.
class HomeFolderScanner : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)

public:
    explicit HomeFolderScanner(QObject* parent = nullptr);

    // The top-level folders of the user folders of the home at `home`, matched exactly.
    static QStringList defaultFolderNames(const QString& home);

    // The last completed scan's folders, in name order, with the selection edits made since.
    const QList<HomeFolder>& folders() const { return m_folders; }
    void setFolders(QList<HomeFolder> folders);
    bool isScanning() const { return m_runningScans > 0; }

    // Lists the home folder again and replaces the folders: exactly the default folders that
    // exist end up selected.
    QCoro::Task<> scan();
    // Back to no folders and no choice, for a home read anew: a scan that runs meanwhile
    // replaces nothing and no longer counts as scanning.
    void forget();

    QList<HomeFolder> selectedFolders() const;
    // The tilde paths of the selected folders, in list order.
    QStringList selectedPaths() const;
    quint64 totalSelectedSize() const;

    // Inverts the selection of the first folder named `name`; nothing when there is none.
    void toggleFolder(const QString& name);
    void selectAll();
    void selectDefaultsOnly();

Q_SIGNALS:
    void foldersChanged();
    void isScanningChanged();

private:
    static QList<HomeFolder> performScan(const QString& home);
    template<typename Change>
    void changeFolders(Change&& change);

    QList<HomeFolder> m_folders;
    int m_runningScans = 0;
    // Rises with every forget(): a scan started before lands nothing.
    quint64 m_generation = 0;
};

} // namespace zuvo
