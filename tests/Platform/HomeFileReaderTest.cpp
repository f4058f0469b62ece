#include "Platform/HomeFileReader.h"
#include "Platform/ConfinedFolder.h"

#include "support/OpenWatch.h"
#include "support/PipeWatchdog.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

void plantLink(const QString& target, const QString& at)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0) << at.toStdString();
}

// A home with what a person, or another account sharing the machine, can put at a name: the
// reader takes regular files inside the home, whichever way they are reached, and passes over
// everything else, saying why.
TEST(HomeFileReader, TakesRegularFilesInsideTheHomeAndPassesOverTheRest)
{
    test::TempDir dir;
    const QString home = dir.mkdir(QStringLiteral("ann"));
    const QString outside = dir.write(QStringLiteral("outside.txt"), "secret");
    dir.write(QStringLiteral("ann/.config/user-dirs.dirs"), "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    dir.write(QStringLiteral("ann/dotfiles/profile"), "export PATH=$HOME/bin:$PATH\n");
    dir.write(QStringLiteral("ann/big"), QByteArray(101, 'x'));
    dir.write(QStringLiteral("ann/exactly"), QByteArray(100, 'x'));
    dir.mkdir(QStringLiteral("ann/folder"));
    plantLink(QStringLiteral("dotfiles/profile"), home + QStringLiteral("/.profile"));
    plantLink(QStringLiteral("../dotfiles/profile"), home + QStringLiteral("/folder/up"));
    plantLink(home + QStringLiteral("/dotfiles/profile"), home + QStringLiteral("/absolute"));
    plantLink(QStringLiteral("dotfiles"), home + QStringLiteral("/linked-folder"));
    plantLink(QStringLiteral("../outside.txt"), home + QStringLiteral("/out"));
    plantLink(outside, home + QStringLiteral("/out-absolute"));
    plantLink(QStringLiteral("/dev/zero"), home + QStringLiteral("/zero"));
    plantLink(dir.path(), home + QStringLiteral("/out-folder"));
    plantLink(QStringLiteral("loop-b"), home + QStringLiteral("/loop-a"));
    plantLink(QStringLiteral("loop-a"), home + QStringLiteral("/loop-b"));
    plantLink(QStringLiteral("missing"), home + QStringLiteral("/dangling"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(home + QStringLiteral("/fifo")).constData(), 0600), 0);
    plantLink(QStringLiteral("fifo"), home + QStringLiteral("/to-fifo"));
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(home + QStringLiteral("/socket"));
    ASSERT_LT(size_t(socketPath.size()), sizeof address.sun_path);
    std::copy(socketPath.cbegin(), socketPath.cend(), address.sun_path);
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    const QString notRegular = QStringLiteral("not a regular file");
    const QString outOfHome = QStringLiteral("a symbolic link out of the home");
    const QString tooLarge = QStringLiteral("larger than 100 bytes");
    const struct {
        const char* path;
        std::optional<QByteArray> bytes;
        QString problem;
    } cases[] = {
        {".config/user-dirs.dirs", QByteArray("XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n"), {}},
        {"exactly", QByteArray(100, 'x'), {}},
        // Links that stay in the home are followed, by every form of target.
        {".profile", QByteArray("export PATH=$HOME/bin:$PATH\n"), {}},
        {"folder/up", QByteArray("export PATH=$HOME/bin:$PATH\n"), {}},
        {"absolute", QByteArray("export PATH=$HOME/bin:$PATH\n"), {}},
        {"linked-folder/profile", QByteArray("export PATH=$HOME/bin:$PATH\n"), {}},
        // Nothing there is no problem.
        {"missing", std::nullopt, {}},
        {"missing-folder/file", std::nullopt, {}},
        {"exactly/below-a-file", std::nullopt, {}},
        {"dangling", std::nullopt, {}},
        // A link out of the home, to a file, a device or a folder.
        {"out", std::nullopt, outOfHome},
        {"out-absolute", std::nullopt, outOfHome},
        {"zero", std::nullopt, outOfHome},
        {"out-folder/outside.txt", std::nullopt, outOfHome},
        {"loop-a", std::nullopt, QStringLiteral("too many symbolic links on the way")},
        // What is no regular file.
        {"fifo", std::nullopt, notRegular},
        {"to-fifo", std::nullopt, notRegular},
        {"socket", std::nullopt, notRegular},
        {"folder", std::nullopt, notRegular},
        {"big", std::nullopt, tooLarge},
    };
    test::PipeWatchdog watchdog(home + QStringLiteral("/fifo"), 20s);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const HomeFileReader::Result read =
            HomeFileReader::read(home, home + QLatin1Char('/') + QString::fromLatin1(c.path), 100);
        EXPECT_EQ(read.bytes, c.bytes);
        EXPECT_EQ(read.problem, c.problem);
    }
    EXPECT_FALSE(watchdog.fired()) << "a read waited on the named pipe";
    ::close(listening);

    // Only what lies below the home is asked for.
    for (const QString& path : {outside, home + QStringLiteral("/../outside.txt"), home}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(HomeFileReader::read(home, path, 100).problem,
                  path == home ? notRegular : QStringLiteral("not inside the home"));
    }
}

// What is at a name in a home can change at any moment: it is looked at without being opened,
// and only a regular file is opened. A device or a named pipe, at the name or at the end of a
// link, is passed over unopened: opening some devices acts (a watchdog's arms a reset).
TEST(HomeFileReader, OpensNothingButARegularFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a device node needs root";
    test::TempDir dir;
    const QString home = dir.mkdir(QStringLiteral("ann"));
    const struct {
        const char* name;
        mode_t type;
        dev_t device;
    } nodes[] = {
        // Of the kind of /dev/null, which does nothing when opened.
        {"device", S_IFCHR, makedev(1, 3)},
        {"fifo", S_IFIFO, 0},
    };
    for (const auto& node : nodes) {
        SCOPED_TRACE(node.name);
        const QString name = QString::fromLatin1(node.name);
        const QString path = home + QLatin1Char('/') + name;
        ASSERT_EQ(::mknod(QFile::encodeName(path).constData(), node.type | 0600, node.device), 0);
        plantLink(name, home + QStringLiteral("/to-") + name);
        test::OpenWatch watch(path);
        ASSERT_TRUE(watch.isValid());

        for (const QString& at : {name, QStringLiteral("to-") + name}) {
            const HomeFileReader::Result read = HomeFileReader::read(home, home + QLatin1Char('/') + at, 100);
            EXPECT_EQ(read.bytes, std::nullopt);
            EXPECT_EQ(read.problem, QStringLiteral("not a regular file"));
        }
        // Nor do the opens by which placed files are hashed, in a home kept to or not.
        for (const std::optional<QString>& keptHome : {std::optional(home), std::optional<QString>()}) {
            errno = 0;
            EXPECT_EQ(ConfinedFolder::openEntry(keptHome, path, O_NONBLOCK), -1);
            EXPECT_EQ(errno, ENXIO);
        }
        EXPECT_EQ(watch.opens(), 0);

        test::expectWatchSeesAnOpen(watch, path);
    }
}

} // namespace
} // namespace zuvo
