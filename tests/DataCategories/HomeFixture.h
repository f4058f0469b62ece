#pragma once

#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <unistd.h>

namespace zuvo::test {

// Categories work on the running user's home: each test gets a home of its own, "home/ann"
// inside a folder of the test's own, restored when the test ends.
class HomeFixture : public ::testing::Test {
protected:
    HomeFixture()
        : m_savedHome(qgetenv("HOME"))
    {
        home = QDir(root.mkdir(QStringLiteral("home/ann"))).canonicalPath();
        qputenv("HOME", QFile::encodeName(home));
    }
    ~HomeFixture() override { qputenv("HOME", m_savedHome); }

    // Writes a file below the home; returns its absolute path.
    QString write(const QString& relative, const QByteArray& bytes, unsigned mode = 0644) const
    {
        return root.write(QStringLiteral("home/ann/") + relative, bytes, mode);
    }
    QString mkdir(const QString& relative) const { return root.mkdir(QStringLiteral("home/ann/") + relative); }

    static void link(const QString& target, const QString& at)
    {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0)
            << at.toStdString();
    }

    TempDir root;
    QString home;

private:
    QByteArray m_savedHome;
};

} // namespace zuvo::test
