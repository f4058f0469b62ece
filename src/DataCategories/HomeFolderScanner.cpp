/*
 * Lists the home folder's top-level real folders on the thread pool, sorted, each sized as the
 * user files would move it and preselected when it is one of the user folders, then hands the list
 * to the main thread through setFolders. A scan lands only if the scanner still exists and
 * forget() has not run since it started. Overlapping scans share one counter, so isScanningChanged
 * fires when the first starts and when the last ends. Bulk selection edits copy the list and pass
 * it to setFolders, which signals only on a real change.
 */
#include "DataCategories/HomeFolderScanner.h"

#include "DataCategories/SizeCalculator.h"
#include "Platform/AppPaths.h"
#include "Platform/BackgroundWork.h"
#include "Platform/ConfinedFolder.h"
#include "Platform/HomePlaces.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

namespace zuvo {

namespace {

// Folders that are the system's, the applications' or another category's: the shared folder
// and the Snap applications' homes.
const QSet<QString>& excludedNames()
{
    static const QSet<QString> names = {QStringLiteral("Public"), QStringLiteral("snap")};
    return names;
}

// Code-point order of the canonically decomposed names, case-sensitive.
bool comesBefore(const QString& a, const QString& b)
{
    // Decomposing first makes a precomposed and a decomposed spelling of the same name sort alike;
    // uppercase letters sort before lowercase ones ("Zed" before "apps").
    const QList<uint> left = a.normalized(QString::NormalizationForm_D).toUcs4();
    const QList<uint> right = b.normalized(QString::NormalizationForm_D).toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

} // namespace

HomeFolderScanner::HomeFolderScanner(QObject* parent)
    : QObject(parent)
{
}

QStringList HomeFolderScanner::defaultFolderNames(const QString& home)
{
    QStringList names;
    for (const QString& folder : HomePlaces::userDirectories(home)) {
        // Field 1 is the text between the first and second slash, so a user folder nested deeper
        // still yields only its top-level folder, and the check below keeps each name once.
        const QString name = folder.section(QLatin1Char('/'), 1, 1);
        if (!names.contains(name))
            names.append(name);
    }
    return names;
}

void HomeFolderScanner::setFolders(QList<HomeFolder> folders)
{
    // No signal when nothing changed, so a rescan that finds the same folders with the same sizes
    // and selection redraws nothing.
    if (folders == m_folders)
        return;
    m_folders = std::move(folders);
    Q_EMIT foldersChanged();
}

template<typename Change>
void HomeFolderScanner::changeFolders(Change&& change)
{
    // Edits a copy so that setFolders can compare it with the current list.
    QList<HomeFolder> folders = m_folders;
    for (HomeFolder& folder : folders)
        change(folder);
    setFolders(std::move(folders));
}

QCoro::Task<> HomeFolderScanner::scan()
{
    if (++m_runningScans == 1)
        Q_EMIT isScanningChanged();
    // The coroutine may resume after the scanner is deleted; the guard turns that into a silent
    // return.
    const QPointer<HomeFolderScanner> self(this);
    const quint64 generation = m_generation;
    QList<HomeFolder> found =
        co_await QtConcurrent::run(BackgroundWork::pool(), &HomeFolderScanner::performScan, AppPaths::movedHome());
    // A stale scan leaves the counter alone: forget() already set it to zero.
    if (!self || generation != m_generation)
        co_return;
    setFolders(std::move(found));
    if (--m_runningScans == 0)
        Q_EMIT isScanningChanged();
}

void HomeFolderScanner::forget()
{
    ++m_generation;
    setFolders({});
    if (std::exchange(m_runningScans, 0) > 0)
        Q_EMIT isScanningChanged();
}

QList<HomeFolder> HomeFolderScanner::performScan(const QString& home)
{
    // Dot entries are listed here but dropped by name below; System lets entries such as broken
    // links through to the stat check, which rejects them.
    QStringList names = QDir(home).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                             QDir::NoSort);
    std::sort(names.begin(), names.end(), comesBefore);
    const QStringList defaults = defaultFolderNames(home);
    // A link to a folder counts as the folder, but not where this process follows none.
    const int follow = ConfinedFolder::keptHome(home) ? AT_SYMLINK_NOFOLLOW : 0;
    QList<HomeFolder> folders;
    for (const QString& name : names) {
        if (name.startsWith(QLatin1Char('.')) || excludedNames().contains(name))
            continue;
        const QString absolutePath = home + QLatin1Char('/') + name;
        struct stat status {};
        // With flags 0 a link to a folder passes as a folder; any stat failure, such as a dangling
        // link, skips the entry.
        if (::fstatat(AT_FDCWD, QFile::encodeName(absolutePath).constData(), &status, follow) != 0
            || !S_ISDIR(status.st_mode))
            continue;
        const bool isDefault = defaults.contains(name);
        // Measured as the user files move it, so that what is chosen here is what the review counts.
        folders.append(HomeFolder{name, QStringLiteral("~/") + name, absolutePath,
                                  SizeCalculator::measureUserFiles({absolutePath}).bytes, isDefault, isDefault});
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
    // Edits in place and always signals, without the copy-and-compare of changeFolders.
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
