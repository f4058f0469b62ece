#pragma once

#include "support/PlistFixture.h"
#include "support/TempDir.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace zuvo::test {

// A fake user's home and application folders inside the test's own folder.
class PrefRestoreFixture : public ::testing::Test {
protected:
    QString home() const { return dir.file(QStringLiteral("home")); }
    QString storeRoot() const { return home() + QStringLiteral("/.zuvo-staged-prefs"); }
    // The absolute path of a tilde path in the fake home.
    QString inHome(const QString& tildePath) const { return home() + tildePath.mid(1); }

    // Writes a file at a tilde path, as the transfer would have; returns its absolute path.
    QString receive(const QString& tildePath, const QByteArray& content = "received", unsigned mode = 0644) const
    {
        return dir.write(QStringLiteral("home") + tildePath.mid(1), content, mode);
    }

    QByteArray contentAt(const QString& tildePath) const { return dir.read(QStringLiteral("home") + tildePath.mid(1)); }
    bool existsAt(const QString& tildePath) const { return QFileInfo::exists(inHome(tildePath)); }

    // An application bundle with an Info.plist naming `identifier`.
    QString makeBundle(const QString& folder, const QString& name, const QString& identifier) const
    {
        const QString bundle = folder + QLatin1Char('/') + name;
        dir.write(bundle + QStringLiteral("/Contents/Info.plist"),
                  plistDictionary("<key>CFBundleIdentifier</key><string>" + identifier.toUtf8() + "</string>"));
        return dir.file(bundle);
    }

    // A desktop entry whose ID is `identifier`.
    QString makeDesktopEntry(const QString& folder, const QString& identifier) const
    {
        return dir.write(folder + QLatin1Char('/') + identifier + QStringLiteral(".desktop"),
                         "[Desktop Entry]\nType=Application\nName=Editor\nExec=editor\n");
    }

    static unsigned modeOf(const QString& path)
    {
        struct stat info {};
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            return 0;
        return info.st_mode & 07777;
    }

    TempDir dir;
};

} // namespace zuvo::test
