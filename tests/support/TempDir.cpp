/*
 * Gives each test a private temporary folder, kept as its canonical path, with helpers that write,
 * read and make entries below it. On destruction it empties the tree by descriptors, with openat
 * and unlinkat relative to an open folder, so entries deeper than the path limit, such as those
 * writeTooDeep makes one level at a time, are removed too.
 */
#include "support/TempDir.h"

#include "Platform/FolderNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo::test {

namespace {

// One folder of 200 bytes' name per level: twenty-two of them pass the 4096 bytes of a path.
const QByteArray kDeepFolder(200, 'd');
constexpr int kDeepLevels = 22;

// Removes what a folder holds, by descriptors, so that no path grows past the system's limit.
void removeEntriesOf(int folder)
{
    const std::optional<std::vector<QByteArray>> names = folderNames(folder);
    if (!names)
        return;
    for (const QByteArray& name : *names) {
        struct stat info {};
        // AT_SYMLINK_NOFOLLOW makes a symbolic link be unlinked as a link, never followed out of
        // the folder.
        if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            ::fchmodat(folder, name.constData(), 0700, 0);
            const int inner = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner >= 0) {
                removeEntriesOf(inner);
                ::close(inner);
            }
            ::unlinkat(folder, name.constData(), AT_REMOVEDIR);
        } else {
            ::unlinkat(folder, name.constData(), 0);
        }
    }
}

} // namespace

TempDir::TempDir()
    : m_path(QFileInfo(m_dir.path()).canonicalFilePath())
{
    EXPECT_TRUE(m_dir.isValid());
}

// The body only empties the folder; m_dir's own destructor runs after it and removes the then
// empty folder.
TempDir::~TempDir()
{
    const int root = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root >= 0) {
        removeEntriesOf(root);
        ::close(root);
    }
}

QString TempDir::file(const QString& relative) const
{
    return m_path + QLatin1Char('/') + relative;
}

QString TempDir::write(const QString& relative, const QByteArray& content, unsigned mode) const
{
    const QString target = file(relative);
    // QFile makes no parent folders, so they are made before opening.
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile out(target);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate)) << target.toStdString();
    EXPECT_EQ(out.write(content), content.size());
    out.close();
    ::chmod(QFile::encodeName(target).constData(), mode_t(mode));
    return target;
}

QByteArray TempDir::read(const QString& relative) const
{
    QFile in(file(relative));
    // A missing or unreadable file reads as empty, like an empty file.
    if (!in.open(QIODevice::ReadOnly))
        return {};
    return in.readAll();
}

QString TempDir::mkdir(const QString& relative, unsigned mode) const
{
    const QString target = file(relative);
    // Only the last folder gets `mode`; parents made here keep mkpath's.
    QDir().mkpath(target);
    ::chmod(QFile::encodeName(target).constData(), mode_t(mode));
    return target;
}

QString TempDir::writeTooDeep(const QString& relative) const
{
    const QString folder = mkdir(relative);
    int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Each level is opened relative to the one before and the old descriptor closed, so no call
    // takes more than one 200-byte name; a failed level ends the loop with fd negative.
    for (int level = 0; level < kDeepLevels && fd >= 0; ++level) {
        ::mkdirat(fd, kDeepFolder.constData(), 0755);
        const int inner = ::openat(fd, kDeepFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = inner;
    }
    EXPECT_GE(fd, 0);
    ::close(::openat(fd, "deep.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ::close(fd);
    return folder + QLatin1Char('/') + QString::fromLatin1(kDeepFolder);
}

} // namespace zuvo::test
