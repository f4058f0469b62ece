#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Every test process gets its own data folder, so no test reads or writes the checkpoints and
// logs of the user running the tests. The desktop's settings are out of reach too: dconf sees
// an empty profile, and with no session bus nothing can write them. Tests of the settings give
// dconf a database and a bus of their own.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dataHome;
    if (dataHome.isValid()) {
        qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
        const QString profile = dataHome.filePath(QStringLiteral("no-settings.profile"));
        QFile(profile).open(QIODevice::WriteOnly);
        qputenv("DCONF_PROFILE", profile.toLocal8Bit());
    }
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
