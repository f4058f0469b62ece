/*
 * Helpers that prepare fixture files through POSIX calls: executable stub scripts, symbolic links,
 * fixed modification times, the allocated size of a one-byte file, and reading golden files.
 */
#include "FixtureFiles.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo::test {

QString writeScript(const TempDir& dir, const QString& relative, const QByteArray& body)
{
    return dir.write(relative, "#!/bin/sh\n" + body, 0755);
}

void makeLink(const QString& target, const QString& link)
{
    EXPECT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0)
        << link.toStdString();
}

void setModified(const QString& path, const QDateTime& when)
{
    // Access and modification times are both set to the same whole second. Flags 0 makes utimensat
    // follow a link to its target.
    const struct timespec times[2] = {{time_t(when.toSecsSinceEpoch()), 0}, {time_t(when.toSecsSinceEpoch()), 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
}

quint64 smallFileAllocation(const TempDir& dir)
{
    const QString probe = dir.write(QStringLiteral(".allocation-probe"), "x");
    struct stat status {};
    EXPECT_EQ(::stat(QFile::encodeName(probe).constData(), &status), 0);
    QFile::remove(probe);
    // st_blocks counts 512-byte units. For example, a one-byte file using 8 blocks gives 8 × 512 =
    // 4096 bytes.
    return quint64(status.st_blocks) * 512u;
}

QByteArray golden(const char* name)
{
    // The golden folder is fixed at build time through the ZUVO_DEVTOOLS_GOLDEN_DIR definition.
    QFile file(QStringLiteral(ZUVO_DEVTOOLS_GOLDEN_DIR "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

} // namespace zuvo::test
