#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zuvo::test {

TempDir::TempDir()
    : m_path(QFileInfo(m_dir.path()).canonicalFilePath())
{
    EXPECT_TRUE(m_dir.isValid());
}

QString TempDir::file(const QString& relative) const
{
    return m_path + QLatin1Char('/') + relative;
}

QString TempDir::write(const QString& relative, const QByteArray& content, unsigned mode) const
{
    const QString target = file(relative);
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
    if (!in.open(QIODevice::ReadOnly))
        return {};
    return in.readAll();
}

QString TempDir::mkdir(const QString& relative, unsigned mode) const
{
    const QString target = file(relative);
    QDir().mkpath(target);
    ::chmod(QFile::encodeName(target).constData(), mode_t(mode));
    return target;
}

} // namespace zuvo::test
