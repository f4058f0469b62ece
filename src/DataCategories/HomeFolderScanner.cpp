#include "DataCategories/HomeFolderScanner.h"

#include "Platform/AppPaths.h"
#include "Platform/DiskUsage.h"

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace zuvo {

namespace {

// Folders that are the system's, the application's own or another category's.
const QSet<QString>& excludedNames()
{
    static const QSet<QString> names = {
        QStringLiteral("Library"), QStringLiteral("Applications"), QStringLiteral("Public"),
        QStringLiteral(".Trash"),  QStringLiteral(".local"),       QStringLiteral(".cache"),
        QStringLiteral(".config"), QStringLiteral(".nvm"),         QStringLiteral(".pyenv"),
        QStringLiteral(".rbenv"),  QStringLiteral(".asdf"),        QStringLiteral(".volta"),
        QStringLiteral(".cargo"),  QStringLiteral(".docker"),      QStringLiteral(".ssh"),
        QStringLiteral(".aws"),    QStringLiteral(".kube"),        QStringLiteral(".npm"),
        QStringLiteral(".gem"),
    };
    return names;
}

// Code-point order of the canonically decomposed names, case-sensitive.
bool comesBefore(const QString& a, const QString& b)
{
    const QList<uint> left = a.normalized(QString::NormalizationForm_D).toUcs4();
    const QList<uint> right = b.normalized(QString::NormalizationForm_D).toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

} // namespace

HomeFolderScanner::HomeFolderScanner(QObject* parent)
    : QObject(parent)
{
}

const QStringList& HomeFolderScanner::defaultFolderNames()
{
    static const QStringList names = {QStringLiteral("Documents"), QStringLiteral("Desktop"),
                                      QStringLiteral("Downloads"), QStringLiteral("Pictures"),
                                      QStringLiteral("Music"),     QStringLiteral("Movies")};
    return names;
}

void HomeFolderScanner::setFolders(QList<HomeFolder> folders)
{
    if (folders == m_folders)
        return;
    m_folders = std::move(folders);
    Q_EMIT foldersChanged();
}

template<typename Change>
void HomeFolderScanner::changeFolders(Change&& change)
{
    QList<HomeFolder> folders = m_folders;
    for (HomeFolder& folder : folders)
        change(folder);
    setFolders(std::move(folders));
}

QCoro::Task<> HomeFolderScanner::scan()
{
    if (++m_runningScans == 1)
        Q_EMIT isScanningChanged();
    const QPointer<HomeFolderScanner> self(this);
    QList<HomeFolder> found = co_await QtConcurrent::run(&HomeFolderScanner::performScan, AppPaths::homeFolder());
    if (!self)
        co_return;
    setFolders(std::move(found));
    if (--m_runningScans == 0)
        Q_EMIT isScanningChanged();
}

QList<HomeFolder> HomeFolderScanner::performScan(const QString& home)
{
    QStringList names = QDir(home).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                             QDir::NoSort);
    std::sort(names.begin(), names.end(), comesBefore);
    QList<HomeFolder> folders;
    for (const QString& name : names) {
        if (name.startsWith(QLatin1Char('.')) || excludedNames().contains(name))
            continue;
        const QString absolutePath = home + QLatin1Char('/') + name;
        // A link to a folder counts as the folder.
        if (!QFileInfo(absolutePath).isDir())
            continue;
        const bool isDefault = defaultFolderNames().contains(name);
        folders.append(HomeFolder{name, QStringLiteral("~/") + name, absolutePath,
                                  DiskUsage::sizeOfDirectory(absolutePath), isDefault, isDefault});
    }
    return folders;
}

QList<HomeFolder> HomeFolderScanner::selectedFolders() const
{
    QList<HomeFolder> selected;
    for (const HomeFolder& folder : m_folders) {
        if (folder.isSelected)
            selected.append(folder);
    }
    return selected;
}

QStringList HomeFolderScanner::selectedPaths() const
{
    QStringList paths;
    for (const HomeFolder& folder : m_folders) {
        if (folder.isSelected)
            paths.append(folder.path);
    }
    return paths;
}

quint64 HomeFolderScanner::totalSelectedSize() const
{
    quint64 total = 0;
    for (const HomeFolder& folder : m_folders) {
        if (folder.isSelected)
            total += folder.size;
    }
    return total;
}

void HomeFolderScanner::toggleFolder(const QString& name)
{
    const auto found = std::find_if(m_folders.begin(), m_folders.end(),
                                    [&name](const HomeFolder& folder) { return folder.name == name; });
    if (found == m_folders.end())
        return;
    found->isSelected = !found->isSelected;
    Q_EMIT foldersChanged();
}

void HomeFolderScanner::selectAll()
{
    changeFolders([](HomeFolder& folder) { folder.isSelected = true; });
}

void HomeFolderScanner::selectDefaultsOnly()
{
    changeFolders([](HomeFolder& folder) { folder.isSelected = folder.isDefault; });
}

} // namespace zuvo
