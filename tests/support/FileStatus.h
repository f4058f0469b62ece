#pragma once

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace zuvo::test {

// Owner and permission bits of an entry itself, never what it links to.
struct FileStatus {
    uid_t uid = 0;
    unsigned mode = 0;
    bool exists = false;
};

inline FileStatus statusOf(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {info.st_uid, unsigned(info.st_mode & 07777), true};
}

inline QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes a file at an absolute path as the test's own user, making its folders.
inline void writeFileAt(const QString& path, const QByteArray& content, unsigned mode)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
}

// Makes `link` a symbolic link to `target`; false when it cannot.
inline bool symlinkAt(const QString& link, const QString& target)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

// Makes `link` a second name of the file `target`.
inline bool hardLinkAt(const QString& link, const QString& target)
{
    return ::link(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

// Every entry below `folder` whose owner is not `uid`, the links themselves looked at.
inline QStringList notOwnedBy(const QString& folder, uid_t uid)
{
    QStringList others;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat status {};
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || status.st_uid != uid)
            others.append(QDir(folder).relativeFilePath(path));
    }
    return others;
}

} // namespace zuvo::test
