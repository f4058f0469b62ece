#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Every test process gets its own data folder, so no test reads or writes the checkpoints and
// logs of the user running the tests.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dataHome;
    if (dataHome.isValid())
        qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
