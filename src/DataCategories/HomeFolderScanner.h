#pragma once

#include "DataCategories/HomeFolder.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QStringList>

namespace zuvo {

// Lists the top-level folders of the user's home folder with their sizes, preselects the six
// usual ones and keeps the user's choice, which narrows the user-files category. Lives on the
// main thread; the listing and the size walks run on the thread pool.
class HomeFolderScanner : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isScanning READ isScanning NOTIFY isScanningChanged)

public:
    explicit HomeFolderScanner(QObject* parent = nullptr);

    // "Documents", "Desktop", "Downloads", "Pictures", "Music", "Movies", matched exactly.
    static const QStringList& defaultFolderNames();

    // The last completed scan's folders, in name order, with the selection edits made since.
    const QList<HomeFolder>& folders() const { return m_folders; }
    void setFolders(QList<HomeFolder> folders);
    bool isScanning() const { return m_runningScans > 0; }

    // Lists the home folder again and replaces the folders: exactly the default folders that
    // exist end up selected.
    QCoro::Task<> scan();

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
};

} // namespace zuvo
