// Three computers, each a network namespace that run-in-mdns-namespace.sh made with its own
// system bus and avahi-daemon, each running the real program offscreen with a managed profile,
// a home and a telemetry sink of its own: a managed source and a managed destination that share
// the pairing secret find each other and migrate the source's files into the destination's
// account; a third machine with another secret is turned away and gets nothing. Runs only
// under that script, which stops whatever is left in the namespaces.
#include "Platform/Json.h"
#include "Transfer/Model/ResumeState.h"
#include "Transfer/Wire/TransferError.h"
#include "support/FileStatus.h"
#include "support/HttpTestServer.h"
#include "support/PlistFixture.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/SanitizerReports.h"
#include "support/TempDir.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <memory>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSecret = "correct horse battery staple";
constexpr const char* kOtherSecret = "a secret of another organisation";
// The destination's account, which no machine of the test knows otherwise.
constexpr uid_t kBobUid = 4242;
// The accounts whose homes the two sources, run by root, move.
constexpr uid_t kAnnUid = 4243;
constexpr uid_t kCarolUid = 4244;

QString environment(const QString& name)
{
    return QString::fromLocal8Bit(qgetenv(name.toLocal8Bit().constData()));
}

// One network namespace, entered for a moment by the calling thread. A socket keeps the
// namespace it was made in, so a server made inside serves there after the thread has left.
class NetworkNamespace {
public:
    explicit NetworkNamespace(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
    {
    }
    ~NetworkNamespace()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    int fd() const { return m_fd; }

    template<typename Make>
    auto inside(Make make) const
    {
        const int own = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(::setns(m_fd, CLONE_NEWNET), 0) << "cannot enter a machine's network namespace";
        auto made = make();
        EXPECT_EQ(::setns(own, CLONE_NEWNET), 0) << "cannot return to the test's network namespace";
        ::close(own);
        return made;
    }

private:
    int m_fd;
};

// One computer of the test.
struct Machine {
    // The machine's name in the script's environment.
    QString name;
    // What the machine calls itself, and so what it advertises and reports.
    QByteArray hostName;
    QString folder;
    QString home;
    // The account whose home `home` is, which the account database the program reads knows;
    // empty: none.
    QByteArray account;
    uid_t uid = 0;
    std::unique_ptr<NetworkNamespace> netns;
    QString bus;
    // Listens on the machine's own loopback.
    std::unique_ptr<test::HttpTestServer> sink;
    std::unique_ptr<QProcess> program;
    // The program, run by root, reads what root may read; without the override it reads only
    // what file permissions let it.
    bool overridesReadPermissions = true;

    // The program's temporary folder.
    QString temporary() const { return folder + QStringLiteral("/tmp"); }

    // Root's home as the machine's account database records it, where the program run by root
    // keeps its own data.
    QString rootHome() const { return folder + QStringLiteral("/root"); }

    // The program's output: its log on disk.
    QString log() const { return folder + QStringLiteral("/zuvo.log"); }

    QList<QJsonObject> envelopes() const
    {
        QList<QJsonObject> envelopes;
        for (const test::HttpTestServer::Request& request : sink->requests())
            envelopes.append(QJsonDocument::fromJson(request.body).object());
        return envelopes;
    }

    QStringList events() const
    {
        QStringList names;
        for (const QJsonObject& envelope : envelopes())
            names.append(envelope.value(QStringLiteral("event")).toString());
        return names;
    }

    QJsonObject details(const QString& event) const
    {
        for (const QJsonObject& envelope : envelopes()) {
            if (envelope.value(QStringLiteral("event")).toString() == event)
                return envelope.value(QStringLiteral("details")).toObject();
        }
        return {};
    }
};

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Every file below `folder`, hidden ones too, relative to it and sorted.
QStringList filesIn(const QString& folder)
{
    QStringList files;
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(root.relativeFilePath(it.next()));
    files.sort();
    return files;
}

// Every entry below `folder`, folders and hidden ones too, relative to it and sorted.
QStringList entriesIn(const QString& folder)
{
    QStringList entries;
    const QDir root(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(root.relativeFilePath(it.next()));
    entries.sort();
    return entries;
}

class ManagedMachinesNamespaceTest : public ::testing::Test {
protected:
    ManagedMachinesNamespaceTest()
    {
        // An account reaches its home here, as it does below /home.
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        for (const char* name : {"destination", "source", "rogue"})
            addMachine(QString::fromLatin1(name));
        destination().hostName = "new-laptop";
        source().hostName = "old-laptop";
        rogue().hostName = "a-rogue-laptop";
        // Each source is run by root in the home of the account its profile names.
        source().account = "ann";
        source().uid = kAnnUid;
        rogue().account = "carol";
        rogue().uid = kCarolUid;

        // ann's home on the source: the profile moves the user files only.
        for (auto file = annFiles.cbegin(); file != annFiles.cend(); ++file)
            dir.write(QStringLiteral("source/home/") + file.key(), file.value());
        dir.write(QStringLiteral("source/home/.config/app/settings.conf"), "theme=dark\n");
        dir.write(QStringLiteral("source/home/Library/Preferences/com.example.editor.plist"), "<plist/>\n");
        dir.write(QStringLiteral("rogue/home/Documents/planted.txt"), "from the wrong organisation\n");
    }

    ~ManagedMachinesNamespaceTest() override
    {
        for (auto& [name, machine] : machines) {
            if (!machine.program || machine.program->state() == QProcess::NotRunning)
                continue;
            machine.program->terminate();
            if (!machine.program->waitForFinished(5000)) {
                machine.program->kill();
                machine.program->waitForFinished(5000);
            }
        }
    }

    Machine& destination() { return machines.at(QStringLiteral("destination")); }
    Machine& source() { return machines.at(QStringLiteral("source")); }
    Machine& rogue() { return machines.at(QStringLiteral("rogue")); }

    void addMachine(const QString& name)
    {
        Machine& machine = machines[name];
        machine.name = name;
        machine.folder = dir.mkdir(name);
        machine.home = dir.mkdir(name + QStringLiteral("/home"));
        const QString netns = environment(QStringLiteral("ZUVO_MACHINE_NETNS_") + name);
        machine.bus = environment(QStringLiteral("ZUVO_MACHINE_BUS_") + name);
        if (netns.isEmpty() || machine.bus.isEmpty()) {
            ADD_FAILURE() << "no machine " << name.toStdString() << ": run through run-in-mdns-namespace.sh";
            return;
        }
        machine.netns = std::make_unique<NetworkNamespace>(netns);
        machine.sink = machine.netns->inside([] { return std::make_unique<test::HttpTestServer>(204); });
    }

    QByteArray profile(const Machine& machine, const char* role, const char* principal, const char* secret,
                       const QByteArray& extra = {}) const
    {
        // The branding name also marks the file as a profile.
        QByteArray body = "<key>zuvo.brandingName</key><string>Acme</string>"
                          "<key>zuvo.deploymentMode</key><string>managed</string>"
                          "<key>zuvo.deploymentRole</key><string>"
            + QByteArray(role) + "</string><key>zuvo.userPrincipal</key><string>" + principal
            + "</string><key>zuvo.managedPairingSecret</key><string>" + secret
            + "</string><key>zuvo.telemetryEndpoint</key><string>"
            + machine.sink->url(QStringLiteral("/events")).toEncoded() + "</string>";
        if (QByteArray(role) == "source")
            body += "<key>zuvo.migrationCategories</key><array><string>userFiles</string></array>";
        return test::plistDictionary(body + extra);
    }

    // Starts the program on `machine`: in its network namespace, under its host name, with its
    // profile (owned by root, as the program requires) and home, and an account database of its
    // own: `passwd` where given, else one that knows the machine's account.
    void launch(Machine& machine, const QByteArray& profileBody, QString passwd = {})
    {
        if (passwd.isEmpty())
            passwd = passwdWith(machine.name, machine.account, machine.uid, machine.home);
        dir.mkdir(machine.name + QStringLiteral("/root"), 0700);
        const QString profilePath = dir.write(machine.name + QStringLiteral("/com.zuvo.config.plist"), profileBody, 0644);
        const QString runtime = dir.mkdir(machine.name + QStringLiteral("/runtime"), 0700);
        dir.mkdir(machine.name + QStringLiteral("/tmp"), 0700);
        const QByteArray etc = QFile::encodeName(ownEtc(machine, passwd));
        const QByteArray computersEtc = etc + "/.host";

        QProcessEnvironment variables;
        variables.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
        variables.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        variables.insert(QStringLiteral("HOME"), machine.home);
        variables.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        variables.insert(QStringLiteral("TMPDIR"), machine.temporary());
        variables.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        variables.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
        variables.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), machine.bus);
        variables.insert(QStringLiteral("ZUVO_TEST_MANAGED_PROFILE"), profilePath);
        // A test that cuts the network has it noticed sooner than the product's thirty seconds.
        if (deadPeerSeconds)
            variables.insert(QStringLiteral("ZUVO_TEST_DEAD_PEER_SECONDS"), QString::number(*deadPeerSeconds));
        test::SanitizerReports::addTo(variables);

        machine.program = std::make_unique<QProcess>();
        machine.program->setProgram(QStringLiteral(ZUVO_TEST_MACHINE));
        machine.program->setProcessEnvironment(variables);
        machine.program->setWorkingDirectory(machine.home);
        machine.program->setProcessChannelMode(QProcess::MergedChannels);
        machine.program->setStandardOutputFile(machine.log());
        machine.program->setStandardInputFile(QProcess::nullDevice());
        // Between fork and exec: only system calls, and an exit status that says which failed.
        machine.program->setChildProcessModifier([netns = machine.netns->fd(), host = machine.hostName, etc,
                                                  computersEtc, override = machine.overridesReadPermissions] {
            const auto fail = [](int step) { ::_exit(120 + step); };
            if (::setns(netns, CLONE_NEWNET) != 0)
                fail(0);
            if (::unshare(CLONE_NEWNS | CLONE_NEWUTS) != 0)
                fail(1);
            // Nothing mounted from here on reaches the computer's own mount namespace.
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0)
                fail(2);
            // The namespace's own interfaces under /sys/class/net.
            ::umount2("/sys", MNT_DETACH);
            if (::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0)
                fail(3);
            if (::sethostname(host.constData(), size_t(host.size())) != 0)
                fail(4);
            if (::mount("/etc", computersEtc.constData(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
                fail(5);
            if (::mount(etc.constData(), "/etc", nullptr, MS_BIND | MS_REC, nullptr) != 0)
                fail(6);
            // Out of the bounding set, root's program gets neither capability at its start.
            if (!override
                && (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0
                    || ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0))
                fail(7);
        });
        machine.program->start();
        ASSERT_TRUE(machine.program->waitForStarted()) << machine.program->errorString().toStdString();
    }

    // A folder to stand for /etc on `machine`, with files of its own in place of the computer's
    // where the computer has them (the program reads its host name from them before the
    // kernel's) and, where given, the account database `passwd`; its other entries lead to the
    // computer's, which is mounted at its ".host". A copy bound over /etc/passwd alone would
    // come off whenever an account tool elsewhere on the computer replaced the file.
    QString ownEtc(const Machine& machine, const QString& passwd)
    {
        const QString relative = machine.name + QStringLiteral("/etc-") + QString::number(++launches);
        const QString etc = dir.mkdir(relative);
        dir.mkdir(relative + QStringLiteral("/.host"));
        std::map<QString, QByteArray> own;
        if (QFile::exists(QStringLiteral("/etc/hostname")))
            own[QStringLiteral("hostname")] = machine.hostName + "\n";
        if (QFile::exists(QStringLiteral("/etc/machine-info")))
            own[QStringLiteral("machine-info")] = QByteArray();
        if (!passwd.isEmpty())
            own[QStringLiteral("passwd")] = readFile(passwd);
        for (const auto& [name, content] : own)
            dir.write(relative + '/' + name, content);
        const QDir computers(QStringLiteral("/etc"));
        for (const QFileInfo& entry :
             computers.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            if (own.count(entry.fileName()))
                continue;
            // The computer's own links lead where they lead from /etc.
            const QString target = entry.isSymLink() ? entry.symLinkTarget() : QStringLiteral(".host/") + entry.fileName();
            const QString link = etc + '/' + entry.fileName();
            EXPECT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0)
                << link.toStdString();
        }
        return etc;
    }

    // Ends the program on `machine`, as a person quitting it would.
    static void quit(Machine& machine)
    {
        machine.program->terminate();
        if (!machine.program->waitForFinished(10'000)) {
            machine.program->kill();
            machine.program->waitForFinished(5'000);
        }
    }

    // Takes the network between the destination and the source down or up again, at the
    // destination's end of their link.
    void setLinkToSource(bool up)
    {
        const QString netns = QFileInfo(environment(QStringLiteral("ZUVO_MACHINE_NETNS_destination"))).fileName();
        QProcess ip;
        ip.start(QStringLiteral("ip"), {QStringLiteral("-n"), netns, QStringLiteral("link"), QStringLiteral("set"),
                                        QStringLiteral("zv1"), up ? QStringLiteral("up") : QStringLiteral("down")});
        ASSERT_TRUE(ip.waitForFinished(10'000));
        ASSERT_EQ(ip.exitCode(), 0) << ip.readAllStandardError().toStdString();
    }

    // Waits until `machine` has posted `event` `times` times; false, with what it did post, when
    // it has not in time or its program ended.
    bool awaitEvent(Machine& machine, const QString& event, std::chrono::milliseconds timeout = 40s, int times = 1)
    {
        const bool posted = test::waitUntil(
            [&] {
                return machine.events().count(event) >= times || machine.program->state() == QProcess::NotRunning;
            },
            timeout);
        if (posted && machine.events().count(event) >= times)
            return true;
        ADD_FAILURE() << machine.name.toStdString() << " did not post " << event.toStdString() << "; it posted "
                      << machine.events().join(QStringLiteral(", ")).toStdString()
                      << (machine.program->state() == QProcess::NotRunning
                              ? " and ended with status " + std::to_string(machine.program->exitCode())
                              : std::string())
                      << "\n--- its log ---\n"
                      << readFile(machine.log()).toStdString();
        return false;
    }

    // The computer's account database, with root's home a folder of the machine's own
    // (Machine::rootHome()), and one account more where `name` is given, whose home is `home`.
    QString passwdWith(const QString& machineName, const QByteArray& name, uid_t uid, const QString& home) const
    {
        const QByteArray entry = name.isEmpty() ? QByteArray()
                                                : name + ":x:" + QByteArray::number(uid) + ":" + QByteArray::number(uid)
                + "::" + QFile::encodeName(home) + ":/bin/bash\n";
        QByteArray accounts;
        for (const QByteArray& line : readFile(QStringLiteral("/etc/passwd")).split('\n')) {
            QList<QByteArray> fields = line.split(':');
            if (line.isEmpty())
                continue;
            if (fields.value(2) == "0" && fields.size() == 7) {
                fields[5] = QFile::encodeName(dir.file(machineName + QStringLiteral("/root")));
                accounts += fields.join(':') + '\n';
                continue;
            }
            // The computer's own account of that name or uid, if it has one, is not the test's.
            if (!name.isEmpty() && (fields.value(0) == name || fields.value(2) == QByteArray::number(uid)))
                continue;
            accounts += line + '\n';
        }
        return dir.write(machineName + QStringLiteral("/passwd"), accounts + entry);
    }

    // An account database that knows bob, whose home is a folder of the test.
    QString passwdWithBob(const QString& bobHome) const
    {
        return passwdWith(QStringLiteral("destination"), "bob", kBobUid, bobHome);
    }

    static quint64 bytesOf(const QMap<QString, QByteArray>& files)
    {
        quint64 total = 0;
        for (const QByteArray& content : files)
            total += quint64(content.size());
        return total;
    }

    // Both machines report the whole transfer, what an earlier run moved with the rest, and
    // `home` holds exactly the expected files.
    void expectWholeTransferIn(const QString& home, const QMap<QString, QByteArray>& expected)
    {
        for (Machine* machine : {&destination(), &source()}) {
            SCOPED_TRACE(machine->name.toStdString());
            EXPECT_EQ(machine->details(QStringLiteral("managed.complete")),
                      (QJsonObject{{QStringLiteral("files"), QString::number(expected.size())},
                                   {QStringLiteral("bytes"), QString::number(bytesOf(expected))}}));
        }
        QStringList names = expected.keys();
        names.sort();
        EXPECT_EQ(filesIn(home), names) << "no temporary file or anything else is left";
        for (auto file = expected.cbegin(); file != expected.cend(); ++file)
            EXPECT_EQ(readFile(home + QLatin1Char('/') + file.key()), file.value()) << file.key().toStdString();
    }

    // The destination's folder of checkpoints, in root's home.
    QString checkpoints() { return destination().rootHome() + QStringLiteral("/.local/share/zuvo/transfers"); }

    // What the destination's checkpoint vouches for of a large file.
    quint64 vouchedForLarge(const QString& file = QStringLiteral("~/Documents/Large/big.bin"))
    {
        const QString transfers = checkpoints();
        for (const QString& name : QDir(transfers).entryList({QStringLiteral("*.json")}, QDir::Files)) {
            const auto state = json::tryDecode<ResumeState>(readFile(transfers + QLatin1Char('/') + name));
            if (state && state->inProgressFile && state->inProgressFile->relativePath == file)
                return (quint64(state->inProgressFile->lastAcknowledgedChunk) + 1) * 1'048'576;
        }
        return 0;
    }

    // Whether the destination's checkpoint lists `file` as completed since its disk was last
    // flushed: a later run then takes it as the run's own only while it holds what was placed.
    bool awaitingFlush(const QString& file)
    {
        const QString transfers = checkpoints();
        for (const QString& name : QDir(transfers).entryList({QStringLiteral("*.json")}, QDir::Files)) {
            const auto state = json::tryDecode<ResumeState>(readFile(transfers + QLatin1Char('/') + name));
            if (state && state->placedHashes.count(file))
                return true;
        }
        return false;
    }

    // Asks the program on `machine` to end, as a service manager does, and waits until it has.
    static void askToEnd(Machine& machine)
    {
        ASSERT_EQ(::kill(pid_t(machine.program->processId()), SIGTERM), 0);
        ASSERT_TRUE(test::waitUntil([&] { return machine.program->state() == QProcess::NotRunning; }, 30s));
        EXPECT_EQ(machine.program->exitStatus(), QProcess::NormalExit) << "not killed by the signal";
        EXPECT_EQ(machine.program->exitCode(), 0);
    }

    // Whether `seenFrom`'s network sees the source `instance` advertised: its discovery service
    // resolves it.
    static bool advertised(const Machine& seenFrom, const QString& instance)
    {
        QProcess resolve;
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        variables.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), seenFrom.bus);
        resolve.setProcessEnvironment(variables);
        resolve.start(QStringLiteral("dbus-send"),
                      {QStringLiteral("--system"), QStringLiteral("--print-reply"), QStringLiteral("--reply-timeout=4000"),
                       QStringLiteral("--dest=org.freedesktop.Avahi"), QStringLiteral("/"),
                       QStringLiteral("org.freedesktop.Avahi.Server.ResolveService"), QStringLiteral("int32:-1"),
                       QStringLiteral("int32:-1"), QStringLiteral("string:") + instance,
                       QStringLiteral("string:_zuvo._tcp"), QStringLiteral("string:local"), QStringLiteral("int32:-1"),
                       QStringLiteral("uint32:0")});
        return resolve.waitForFinished(10'000) && resolve.exitStatus() == QProcess::NormalExit && resolve.exitCode() == 0;
    }

    static QByteArray archive()
    {
        QByteArray bytes(2'600'000, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7919) % 251);
        return bytes;
    }

    // What the programs are given for their dead-peer limit, when not the product's.
    std::optional<int> deadPeerSeconds;
    // The programs started so far, each with an /etc of its own.
    int launches = 0;

    test::TempDir dir;
    std::map<QString, Machine> machines;
    const QMap<QString, QByteArray> annFiles = {
        {QStringLiteral("Documents/report.txt"), "quarterly numbers\n"},
        // A document that names the old account stays as it was written.
        {QStringLiteral("Documents/Projects/notes.md"), "see /home/ann/Documents/report.txt\n"},
        {QStringLiteral("Documents/Projects/Ünïcode name with spaces.txt"), "ü\n"},
        {QStringLiteral("Desktop/todo.txt"), "water the plants\n"},
        {QStringLiteral("Pictures/.hidden-album/cover.jpg"), QByteArray("\xff\xd8\xff\xe0 not really a picture", 24)},
        // More than two chunks.
        {QStringLiteral("Documents/archive.bin"), archive()},
    };
};

TEST_F(ManagedMachinesNamespaceTest, ManagedMachinesSharingASecretMigrateAndAStrangerGetsNothing)
{
    ASSERT_FALSE(HasFailure()) << "the machines are not all there";
    const QString bobHome = dir.mkdir(QStringLiteral("destination/bob"));
    ASSERT_EQ(::chown(QFile::encodeName(bobHome).constData(), kBobUid, kBobUid), 0);
    const QString mismatch = QStringLiteral("The other computer did not prove the managed pairing secret.");
    // ann's font settings would have the font library of root's program keep its cache in a folder
    // of root's.
    const QString rootsFolder = dir.mkdir(QStringLiteral("source/roots-folder"));
    dir.mkdir(QStringLiteral("source/home/.fonts"));
    dir.write(QStringLiteral("source/home/.config/fontconfig/fonts.conf"),
              "<?xml version=\"1.0\"?>\n<fontconfig><cachedir>" + QFile::encodeName(rootsFolder)
                  + "</cachedir><dir>" + QFile::encodeName(source().home) + "/.fonts</dir></fontconfig>\n");
    const QStringList annHad = entriesIn(source().home);

    // The stranger advertises first and is tried first; the real source comes once it was
    // turned away.
    launch(rogue(), profile(rogue(), "source", "carol@example.org", kOtherSecret));
    launch(destination(), profile(destination(), "destination", "bob@example.org", kSecret), passwdWithBob(bobHome));
    ASSERT_TRUE(awaitEvent(destination(), QStringLiteral("managed.pairing_failed")));
    launch(source(), profile(source(), "source", "ann@example.org", kSecret));
    ASSERT_TRUE(awaitEvent(destination(), QStringLiteral("managed.complete")));
    ASSERT_TRUE(awaitEvent(source(), QStringLiteral("managed.complete")));

    // The source's user files, byte for byte, in bob's home and owned by bob.
    QStringList expected = annFiles.keys();
    expected.sort();
    EXPECT_EQ(filesIn(bobHome), expected);
    for (auto file = annFiles.cbegin(); file != annFiles.cend(); ++file) {
        const QString landed = bobHome + QLatin1Char('/') + file.key();
        EXPECT_EQ(readFile(landed), file.value()) << file.key().toStdString();
        struct stat status {};
        ASSERT_EQ(::stat(QFile::encodeName(landed).constData(), &status), 0) << file.key().toStdString();
        EXPECT_EQ(status.st_uid, kBobUid) << file.key().toStdString();
    }

    // Telemetry, in order, on each machine's own loopback.
    const QString peerOfSource = environment(QStringLiteral("ZUVO_MACHINE_PEER_source"));
    const QJsonObject totals{{QStringLiteral("files"), QString::number(annFiles.size())},
                             {QStringLiteral("bytes"), QString::number(bytesOf(annFiles))}};
    EXPECT_EQ(destination().events(),
              (QStringList{"managed.start", "managed.awaiting_peer", "managed.pairing_failed", "managed.ready",
                           "managed.transfer_start", "managed.complete"}));
    EXPECT_EQ(destination().details(QStringLiteral("managed.pairing_failed")),
              (QJsonObject{{QStringLiteral("err"), mismatch}}));
    EXPECT_EQ(destination().details(QStringLiteral("managed.ready")),
              (QJsonObject{{QStringLiteral("peer"), QStringLiteral("old-laptop")}}));
    EXPECT_EQ(destination().details(QStringLiteral("managed.complete")), totals);
    EXPECT_EQ(source().events(), (QStringList{"managed.start", "managed.source_advertising", "managed.ready",
                                              "managed.transfer_start", "managed.complete"}));
    EXPECT_EQ(source().details(QStringLiteral("managed.ready")),
              (QJsonObject{{QStringLiteral("peer"), peerOfSource}}));
    EXPECT_EQ(source().details(QStringLiteral("managed.complete")), totals);
    const QRegularExpression timestamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
    for (Machine* machine : {&destination(), &source(), &rogue()}) {
        SCOPED_TRACE(machine->name.toStdString());
        for (const QJsonObject& envelope : machine->envelopes()) {
            EXPECT_EQ(envelope.value(QStringLiteral("device")).toString(), QString::fromLatin1(machine->hostName));
            EXPECT_EQ(envelope.value(QStringLiteral("appVersion")).toString(), QStringLiteral(ZUVO_VERSION));
            EXPECT_TRUE(timestamp.match(envelope.value(QStringLiteral("timestamp")).toString()).hasMatch());
        }
    }

    // The stranger was turned away before anything moved, and nothing of it moved either.
    EXPECT_EQ(rogue().events(), (QStringList{"managed.start", "managed.source_advertising"}));
    EXPECT_EQ(filesIn(rogue().home), QStringList{QStringLiteral("Documents/planted.txt")});

    // Turned away, the stranger was passed over while the search went on: that was what the
    // destination showed, never a rejection.
    EXPECT_FALSE(readFile(destination().log()).contains("Managed state: sourceRejected"));

    // Each program's log is on disk; it shows the migration and never the secret. Telemetry is
    // the only report of a managed migration: no migration record is written.
    for (Machine* machine : {&destination(), &source(), &rogue()}) {
        SCOPED_TRACE(machine->name.toStdString());
        const QByteArray log = readFile(machine->log());
        EXPECT_TRUE(log.contains("Managed state: awaitingPeer")) << log.toStdString();
        EXPECT_EQ(log.contains("Managed state: complete"), machine != &rogue()) << log.toStdString();
        EXPECT_FALSE(log.contains(kSecret));
        EXPECT_FALSE(log.contains(kOtherSecret));
        EXPECT_TRUE(QDir(machine->rootHome() + QStringLiteral("/.local/share/zuvo/logs"))
                        .entryList({QStringLiteral("migration_*.json")}, QDir::Files)
                        .isEmpty());
    }
    // Root keeps its own data in root's home, as the account database records it, and nothing of
    // its own in the home it moves.
    EXPECT_TRUE(QFileInfo(source().rootHome() + QStringLiteral("/.local/share/zuvo/transfers")).isDir());
    EXPECT_EQ(entriesIn(source().home), annHad);
    EXPECT_EQ(entriesIn(rootsFolder), QStringList());
}

// The network between the two machines is cut in the middle of a file: each side notices within
// its dead-peer limit, whichever of them waits, and ends as a lost connection that says it
// resumes when both programs start again, posting the failure; the destination keeps its checkpoint, and nothing of root's is left in
// the account's home. Once the network is back and both programs start again, the transfer
// goes on from the checkpoint and ends with the source's files, and nothing else, in the home.
TEST_F(ManagedMachinesNamespaceTest, ACutNetworkIsNoticedOnBothSidesAndTheTransferResumesLater)
{
    ASSERT_FALSE(HasFailure()) << "the machines are not all there";
    const QString bobHome = dir.mkdir(QStringLiteral("destination/bob"));
    ASSERT_EQ(::chown(QFile::encodeName(bobHome).constData(), kBobUid, kBobUid), 0);
    const QByteArray large = archive().repeated(3);
    dir.write(QStringLiteral("source/home/Documents/Large/big.bin"), large);
    QMap<QString, QByteArray> expected = annFiles;
    expected.insert(QStringLiteral("Documents/Large/big.bin"), large);
    // About a megabyte a second, so that the cut comes in the middle of the large file.
    const QByteArray capped = "<key>zuvo.maxTransferMbps</key><integer>8</integer>";
    deadPeerSeconds = 6;
    const QByteArray sourceProfile = profile(source(), "source", "ann@example.org", kSecret, capped);
    const QByteArray destinationProfile = profile(destination(), "destination", "bob@example.org", kSecret);
    const QString passwd = passwdWithBob(bobHome);

    launch(destination(), destinationProfile, passwd);
    launch(source(), sourceProfile);
    ASSERT_TRUE(awaitEvent(destination(), QStringLiteral("managed.transfer_start")));
    const auto receivedOfLarge = [&] {
        const QDir folder(bobHome + QStringLiteral("/Documents/Large"));
        for (const QFileInfo& entry : folder.entryInfoList({QStringLiteral(".big.bin.zuvo-*")},
                                                           QDir::Files | QDir::Hidden | QDir::System))
            return entry.size();
        return qint64(0);
    };
    ASSERT_TRUE(test::waitUntil([&] { return receivedOfLarge() >= 2 * 1'048'576; }, 60s))
        << "the large file never arrived in part";

    setLinkToSource(false);
    // Well within the product's thirty seconds, which these programs are told is six.
    ASSERT_TRUE(awaitEvent(destination(), QStringLiteral("managed.failed"), 25s)) << "the destination waits";
    ASSERT_TRUE(awaitEvent(source(), QStringLiteral("managed.failed"), 25s)) << "the source waits";
    const QString lost = TransferError::connectionLost().description()
        + QStringLiteral(". The migration goes on from where it stopped once zuvo is started again on both computers.");
    for (Machine* machine : {&destination(), &source()}) {
        SCOPED_TRACE(machine->name.toStdString());
        EXPECT_EQ(machine->details(QStringLiteral("managed.failed")).value(QStringLiteral("error")).toString(), lost);
        EXPECT_TRUE(readFile(machine->log()).contains("Managed state: failed(" + lost.toUtf8() + ")"));
    }
    EXPECT_EQ(QDir(checkpoints()).entryList({QStringLiteral("*.json")}, QDir::Files).size(), 1)
        << "the checkpoint is kept";
    EXPECT_EQ(test::notOwnedBy(bobHome, kBobUid), QStringList()) << "everything made in bob's home is bob's already";
    EXPECT_GT(receivedOfLarge(), 0) << "the part received waits in its temporary file";

    // The network comes back and both programs are started again.
    setLinkToSource(true);
    quit(destination());
    quit(source());
    launch(destination(), destinationProfile, passwd);
    launch(source(), sourceProfile);
    ASSERT_TRUE(awaitEvent(destination(), QStringLiteral("managed.complete"), 90s));
    ASSERT_TRUE(awaitEvent(source(), QStringLiteral("managed.complete"), 30s));
    EXPECT_TRUE(readFile(source().log()).contains("Resuming transfer from checkpoint"))
        << "the source sent the transfer again under its identifier";
    expectWholeTransferIn(bobHome, expected);
    EXPECT_EQ(test::notOwnedBy(bobHome, kBobUid), QStringList());
    EXPECT_TRUE(QDir(checkpoints()).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << "neither the checkpoint nor the journal of temporary files outlives the transfer";
}

// The source's program is killed in the middle of a large file. The destination keeps its
// checkpoint; once both programs start again, the source sends the transfer again under its
// identifier, which it noted as the transfer started, and the large file continues from the
// checkpoint: only the rest of it is sent. Nothing the first run began is left in the home.
TEST_F(ManagedMachinesNamespaceTest, ASourceKilledMidTransferContinuesFromTheCheckpointOnceBothStartAgain)
{
    ASSERT_FALSE(HasFailure()) << "the machines are not all there";
    const QString bobHome = dir.mkdir(QStringLiteral("destination/bob"));
    ASSERT_EQ(::chown(QFile::encodeName(bobHome).constData(), kBobUid, kBobUid), 0);
    const QByteArray large = archive().repeated(6);
    dir.write(QStringLiteral("source/home/Documents/Large/big.bin"), large);
    QMap<QString, QByteArray> expected = annFiles;
    expected.insert(QStringLiteral("Documents/Large/big.bin"), large);
    // About a megabyte a second, so that the kill comes in the middle of the large file.
    const QByteArray sourceProfile = profile(source(), "source", "ann@example.org", kSecret,
                                             "<key>zuvo.maxTransferMbps</key><integer>8</integer>");
    const QByteArray destinationProfile = profile(destination(), "destination", "bob@example.org", kSecret);
    const QString passwd = passwdWithBob(bobHome);

    launch(destination(), destinationProfile, passwd);
    launch(source(), sourceProfile);
    ASSERT_TRUE(awaitEvent(destination(), QStringLiteral("managed.transfer_start")));
    ASSERT_TRUE(test::waitUntil([&] { return vouchedForLarge() >= 2 * 1'048'576; }, 90s))
        << "the destination never recorded the large file in part";

    source().program->kill();
    source().program->waitForFinished(10'000);
    ASSERT_TRUE(awaitEvent(destination(), QStringLiteral("managed.failed"), 40s));
    const quint64 vouched = vouchedForLarge();
    ASSERT_GT(vouched, 0u) << "the checkpoint is kept";
    ASSERT_LT(vouched, quint64(large.size()));

    // The killed program's advertisement is still known to the destination's network: the source
    // starts again first and replaces it, so that the destination finds the new one.
    launch(source(), sourceProfile);
    ASSERT_TRUE(test::waitUntil([&] { return readFile(source().log()).contains("Service published as"); }, 40s))
        << readFile(source().log()).toStdString();
    quit(destination());
    launch(destination(), destinationProfile, passwd);
    ASSERT_TRUE(awaitEvent(destination(), QStringLiteral("managed.complete"), 90s));
    ASSERT_TRUE(awaitEvent(source(), QStringLiteral("managed.complete"), 30s));
    const QByteArray log = readFile(source().log());
    EXPECT_TRUE(log.contains("Sending again the transfer the connection cut short")) << log.toStdString();
    EXPECT_TRUE(log.contains("Resuming transfer from checkpoint")) << log.toStdString();
    // The large file goes on from the checkpoint: neither side starts it again.
    EXPECT_FALSE(log.contains("from its start")) << log.toStdString();
    const QByteArray received = readFile(destination().log());
    EXPECT_FALSE(received.contains("from its start")) << received.toStdString();
    EXPECT_FALSE(received.contains("The file an earlier run was receiving starts again")) << received.toStdString();
    expectWholeTransferIn(bobHome, expected);
    EXPECT_TRUE(QDir(checkpoints()).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << "neither the checkpoint nor the journal of temporary files outlives the transfer";
}

// A file the source's program may not read does not move. Neither side calls the run complete:
// both post it as partial, naming the file and why, while the rest landed.
TEST_F(ManagedMachinesNamespaceTest, AFileTheSourceCannotReadMakesTheRunPartialOnBothSidesNamingIt)
{
    ASSERT_FALSE(HasFailure()) << "the machines are not all there";
    const QString bobHome = dir.mkdir(QStringLiteral("destination/bob"));
    ASSERT_EQ(::chown(QFile::encodeName(bobHome).constData(), kBobUid, kBobUid), 0);
    dir.write(QStringLiteral("source/home/Documents/private.txt"), "for no one's eyes\n", 0000);
    source().overridesReadPermissions = false;

    launch(destination(), profile(destination(), "destination", "bob@example.org", kSecret), passwdWithBob(bobHome));
    launch(source(), profile(source(), "source", "ann@example.org", kSecret));
    ASSERT_TRUE(awaitEvent(destination(), QStringLiteral("managed.partial")));
    ASSERT_TRUE(awaitEvent(source(), QStringLiteral("managed.partial")));

    const QString reason = QStringLiteral("6\u00A0files moved, 1\u00A0entry not moved. Not moved: Permission denied "
                                          "(~/Documents/private.txt).");
    for (Machine* machine : {&destination(), &source()}) {
        SCOPED_TRACE(machine->name.toStdString());
        EXPECT_EQ(machine->details(QStringLiteral("managed.partial")),
                  (QJsonObject{{QStringLiteral("files"), QStringLiteral("6")},
                               {QStringLiteral("bytes"), QString::number(bytesOf(annFiles))},
                               {QStringLiteral("failed"), QStringLiteral("0")},
                               {QStringLiteral("notMoved"), QStringLiteral("1")},
                               {QStringLiteral("issues"), QStringLiteral("0")},
                               {QStringLiteral("kept"), QStringLiteral("0")},
                               {QStringLiteral("error"), reason}}));
        EXPECT_FALSE(machine->events().contains(QStringLiteral("managed.complete")));
        EXPECT_TRUE(readFile(machine->log()).contains("Managed state: partial(" + reason.toUtf8() + ")"));
    }
    QStringList expected = annFiles.keys();
    expected.sort();
    EXPECT_EQ(filesIn(bobHome), expected);
}

// The destination's program is asked to end (by a service manager, or the end of the session) in
// the middle of a large file. It ends as its Quit does: with its own status, its checkpoint on
// disk and no temporary folder left. The source says that the transfer goes on later, and once
// both programs start again the large file continues from the checkpoint.
TEST_F(ManagedMachinesNamespaceTest, ADestinationAskedToEndMidTransferEndsCleanlyAndTheTransferGoesOnLater)
{
    ASSERT_FALSE(HasFailure()) << "the machines are not all there";
    const QString bobHome = dir.mkdir(QStringLiteral("destination/bob"));
    ASSERT_EQ(::chown(QFile::encodeName(bobHome).constData(), kBobUid, kBobUid), 0);
    const QByteArray large = archive().repeated(6);
    dir.write(QStringLiteral("source/home/Documents/Large/big.bin"), large);
    QMap<QString, QByteArray> expected = annFiles;
    expected.insert(QStringLiteral("Documents/Large/big.bin"), large);
    // About a megabyte a second, so that the end comes in the middle of the large file.
    const QByteArray sourceProfile = profile(source(), "source", "ann@example.org", kSecret,
                                             "<key>zuvo.maxTransferMbps</key><integer>8</integer>");
    const QByteArray destinationProfile = profile(destination(), "destination", "bob@example.org", kSecret);
    const QString passwd = passwdWithBob(bobHome);

    launch(destination(), destinationProfile, passwd);
    launch(source(), sourceProfile);
    ASSERT_TRUE(awaitEvent(destination(), QStringLiteral("managed.transfer_start")));
    ASSERT_TRUE(test::waitUntil([&] { return vouchedForLarge() >= 2 * 1'048'576; }, 90s))
        << "the destination never recorded the large file in part";
    ASSERT_TRUE(QDir(destination().temporary()).entryList({QStringLiteral("zuvo-*")}, QDir::Dirs).size() == 1)
        << "the program keeps its temporary files in a folder of its own";

    ASSERT_EQ(::kill(pid_t(destination().program->processId()), SIGTERM), 0);
    // The telemetry sink answers meanwhile.
    ASSERT_TRUE(test::waitUntil([&] { return destination().program->state() == QProcess::NotRunning; }, 30s));
    EXPECT_EQ(destination().program->exitStatus(), QProcess::NormalExit) << "not killed by the signal";
    EXPECT_EQ(destination().program->exitCode(), 0);
    EXPECT_EQ(QDir(destination().temporary()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
    // Its report says why the transfer ended, and that it goes on.
    const QString goesOn =
        QStringLiteral(" The migration goes on from where it stopped once zuvo is started again on both computers.");
    EXPECT_EQ(destination().details(QStringLiteral("managed.failed")).value(QStringLiteral("error")).toString(),
              QStringLiteral("zuvo was closed on this computer before the transfer finished.") + goesOn);
    const quint64 vouched = vouchedForLarge();
    EXPECT_GT(vouched, 0u) << "the checkpoint is kept";
    EXPECT_LT(vouched, quint64(large.size()));

    ASSERT_TRUE(awaitEvent(source(), QStringLiteral("managed.failed"), 40s));
    const QString sourceSays =
        source().details(QStringLiteral("managed.failed")).value(QStringLiteral("error")).toString();
    EXPECT_EQ(sourceSays, TransferError::peerEnded().description() + QLatin1Char('.') + goesOn)
        << "the destination's program ended the session";

    quit(source());
    launch(source(), sourceProfile);
    ASSERT_TRUE(test::waitUntil([&] { return readFile(source().log()).contains("Service published as"); }, 40s))
        << readFile(source().log()).toStdString();
    launch(destination(), destinationProfile, passwd);
    ASSERT_TRUE(awaitEvent(destination(), QStringLiteral("managed.complete"), 90s));
    ASSERT_TRUE(awaitEvent(source(), QStringLiteral("managed.complete"), 30s));
    const QByteArray log = readFile(source().log());
    EXPECT_TRUE(log.contains("Sending again the transfer the connection cut short")) << log.toStdString();
    EXPECT_TRUE(log.contains("Resuming transfer from checkpoint")) << log.toStdString();
    EXPECT_FALSE(log.contains("from its start")) << log.toStdString();
    expectWholeTransferIn(bobHome, expected);
    EXPECT_TRUE(QDir(checkpoints()).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << "neither the checkpoint nor the journal of temporary files outlives the transfer";
}

// The source's program is killed while the last file arrives. Between the runs a file that had
// landed is changed on the source, and another one in bob's home. Once both start again the
// source sends the first one again, as it is now, rather than counting it done; the second one
// fails the verification, and both sides name it and say what to do.
TEST_F(ManagedMachinesNamespaceTest, AFileChangedOnTheSourceSinceItLandedIsSentAgainAndOneChangedHereIsNamed)
{
    ASSERT_FALSE(HasFailure()) << "the machines are not all there";
    const QString bobHome = dir.mkdir(QStringLiteral("destination/bob"));
    ASSERT_EQ(::chown(QFile::encodeName(bobHome).constData(), kBobUid, kBobUid), 0);
    // Last in the manifest's order: every other file has landed while it arrives.
    const QString last = QStringLiteral("~/Pictures/large.bin");
    dir.write(QStringLiteral("source/home/Pictures/large.bin"), archive().repeated(3));
    // About a megabyte a second, so that the kill comes in the middle of the large file.
    const QByteArray sourceProfile = profile(source(), "source", "ann@example.org", kSecret,
                                             "<key>zuvo.maxTransferMbps</key><integer>8</integer>");
    const QByteArray destinationProfile = profile(destination(), "destination", "bob@example.org", kSecret);
    const QString passwd = passwdWithBob(bobHome);

    launch(destination(), destinationProfile, passwd);
    launch(source(), sourceProfile);
    // The files before it landed for good: on disk, not only listed.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return vouchedForLarge(last) >= 1'048'576 && !awaitingFlush(QStringLiteral("~/Desktop/todo.txt"))
                && !awaitingFlush(QStringLiteral("~/Documents/report.txt"));
        },
        90s))
        << "the destination never recorded the large file in part";
    source().program->kill();
    source().program->waitForFinished(10'000);
    ASSERT_TRUE(awaitEvent(destination(), QStringLiteral("managed.failed"), 40s));

    const QByteArray edited = "quarterly numbers, corrected after they were sent\n";
    dir.write(QStringLiteral("source/home/Documents/report.txt"), edited);
    QFile todo(bobHome + QStringLiteral("/Desktop/todo.txt"));
    ASSERT_TRUE(todo.open(QIODevice::Append));
    todo.write("and feed the cat\n");
    todo.close();

    launch(source(), sourceProfile);
    ASSERT_TRUE(test::waitUntil([&] { return readFile(source().log()).contains("Service published as"); }, 40s))
        << readFile(source().log()).toStdString();
    quit(destination());
    launch(destination(), destinationProfile, passwd);
    ASSERT_TRUE(awaitEvent(destination(), QStringLiteral("managed.failed"), 90s, 2));
    ASSERT_TRUE(awaitEvent(source(), QStringLiteral("managed.failed"), 30s));

    const QByteArray log = readFile(source().log());
    EXPECT_TRUE(log.contains("Resuming transfer from checkpoint")) << log.toStdString();
    EXPECT_TRUE(log.contains("again: it changed here since it arrived")) << log.toStdString();
    EXPECT_EQ(readFile(bobHome + QStringLiteral("/Documents/report.txt")), edited);
    // Starting again with the policy that replaces files would replace what bob wrote.
    const QString named =
        QStringLiteral("1\u00A0file did not pass verification: ~/Desktop/todo.txt. It was changed on the new computer "
                       "after it arrived and is kept as it is there: copy the old computer's over by hand where it is "
                       "wanted.");
    for (Machine* machine : {&destination(), &source()}) {
        SCOPED_TRACE(machine->name.toStdString());
        QJsonObject details;
        for (const QJsonObject& envelope : machine->envelopes()) {
            if (envelope.value(QStringLiteral("event")).toString() == QStringLiteral("managed.failed"))
                details = envelope.value(QStringLiteral("details")).toObject();
        }
        EXPECT_EQ(details, (QJsonObject{{QStringLiteral("error"), named}, {QStringLiteral("mismatches"), "1"}}));
        EXPECT_TRUE(readFile(machine->log()).contains("Managed state: failed(" + named.toUtf8() + ")"));
    }
}

// bob already has a report of his own where ann's goes. The profile's policy keeps it, so the run
// is partial on both sides, naming it. The destination's program is asked to end as soon as it
// has given bob what arrived: it still posts that end.
TEST_F(ManagedMachinesNamespaceTest, AFileKeptByThePolicyMakesTheRunPartialAndAnEndAskedForAtOnceIsPosted)
{
    ASSERT_FALSE(HasFailure()) << "the machines are not all there";
    const QString bobHome = dir.mkdir(QStringLiteral("destination/bob"));
    ASSERT_EQ(::chown(QFile::encodeName(bobHome).constData(), kBobUid, kBobUid), 0);
    const QByteArray own = "bob's own numbers, not ann's\n";
    const QString report = dir.write(QStringLiteral("destination/bob/Documents/report.txt"), own);
    for (const QString& his : {report, bobHome + QStringLiteral("/Documents")})
        ASSERT_EQ(::chown(QFile::encodeName(his).constData(), kBobUid, kBobUid), 0);

    launch(destination(), profile(destination(), "destination", "bob@example.org", kSecret), passwdWithBob(bobHome));
    launch(source(), profile(source(), "source", "ann@example.org", kSecret));
    ASSERT_TRUE(test::waitUntil([&] { return readFile(destination().log()).contains("Ownership correction complete"); },
                                60s))
        << readFile(destination().log()).toStdString();
    askToEnd(destination());
    ASSERT_TRUE(awaitEvent(source(), QStringLiteral("managed.partial")));

    const QString reason =
        QStringLiteral("5\u00A0files moved, 1\u00A0file kept. Kept: \u201CSkip existing files\u201D kept the new "
                       "computer's own file where the old computer's differs (~/Documents/report.txt); copy the old "
                       "computer's over by hand where it is wanted.");
    for (Machine* machine : {&destination(), &source()}) {
        SCOPED_TRACE(machine->name.toStdString());
        const QJsonObject details = machine->details(QStringLiteral("managed.partial"));
        EXPECT_EQ(details.value(QStringLiteral("error")).toString(), reason);
        EXPECT_EQ(details.value(QStringLiteral("kept")).toString(), "1");
        EXPECT_FALSE(machine->events().contains(QStringLiteral("managed.complete")));
    }
    EXPECT_EQ(readFile(report), own);
}

// Either program asked to end before any transfer, each alone on the network, posts that end.
TEST_F(ManagedMachinesNamespaceTest, ProgramsAskedToEndBeforeAnyTransferPostThatEnd)
{
    ASSERT_FALSE(HasFailure()) << "the machines are not all there";
    const QString bobHome = dir.mkdir(QStringLiteral("destination/bob"));
    const QString ended = QStringLiteral("zuvo was closed on this computer before the transfer started.");
    launch(destination(), profile(destination(), "destination", "bob@example.org", kSecret), passwdWithBob(bobHome));
    ASSERT_TRUE(awaitEvent(destination(), QStringLiteral("managed.awaiting_peer")));
    askToEnd(destination());
    launch(source(), profile(source(), "source", "ann@example.org", kSecret));
    ASSERT_TRUE(awaitEvent(source(), QStringLiteral("managed.source_advertising")));
    askToEnd(source());

    for (Machine* machine : {&destination(), &source()}) {
        SCOPED_TRACE(machine->name.toStdString());
        EXPECT_EQ(machine->events().last(), QStringLiteral("managed.failed"));
        EXPECT_EQ(machine->details(QStringLiteral("managed.failed")).value(QStringLiteral("error")).toString(), ended);
    }
}

// The destination's program is asked to end while it connects to its source, whose program is
// stopped (frozen) and so never completes the handshake: it still posts its end, within the
// program's limit, and ends as its Quit does.
TEST_F(ManagedMachinesNamespaceTest, ADestinationAskedToEndWhileItsSourceIsFrozenMidHandshakePostsItsEnd)
{
    ASSERT_FALSE(HasFailure()) << "the machines are not all there";
    const QString bobHome = dir.mkdir(QStringLiteral("destination/bob"));
    ASSERT_EQ(::chown(QFile::encodeName(bobHome).constData(), kBobUid, kBobUid), 0);
    launch(source(), profile(source(), "source", "ann@example.org", kSecret));
    ASSERT_TRUE(awaitEvent(source(), QStringLiteral("managed.source_advertising")));
    const pid_t frozen = pid_t(source().program->processId());
    ASSERT_EQ(::kill(frozen, SIGSTOP), 0);
    const auto thaw = qScopeGuard([frozen] { ::kill(frozen, SIGCONT); });

    launch(destination(), profile(destination(), "destination", "bob@example.org", kSecret), passwdWithBob(bobHome));
    ASSERT_TRUE(test::waitUntil([&] { return readFile(destination().log()).contains("Managed state: pairing"); }, 40s))
        << readFile(destination().log()).toStdString();
    // Its connection is made, and its handshake waits for the frozen source.
    test::spinFor(1s);
    askToEnd(destination());

    EXPECT_EQ(destination().events().last(), QStringLiteral("managed.failed")) << destination().events().join(", ").toStdString();
    EXPECT_EQ(destination().details(QStringLiteral("managed.failed")).value(QStringLiteral("error")).toString(),
              QStringLiteral("zuvo was closed on this computer before the transfer started."));
    EXPECT_EQ(filesIn(bobHome), QStringList());
}

// A source whose run has ended is no longer advertised: a destination started again does not
// find it, and so is not refused by it.
TEST_F(ManagedMachinesNamespaceTest, ASourceWhoseRunEndedIsNoLongerAdvertised)
{
    ASSERT_FALSE(HasFailure()) << "the machines are not all there";
    const QString bobHome = dir.mkdir(QStringLiteral("destination/bob"));
    ASSERT_EQ(::chown(QFile::encodeName(bobHome).constData(), kBobUid, kBobUid), 0);
    const QString instance = QStringLiteral("old-laptop|ann|");
    launch(source(), profile(source(), "source", "ann@example.org", kSecret));
    ASSERT_TRUE(awaitEvent(source(), QStringLiteral("managed.source_advertising")));
    EXPECT_TRUE(test::waitUntil([&] { return advertised(destination(), instance); }, 30s)) << "it is advertised";

    launch(destination(), profile(destination(), "destination", "bob@example.org", kSecret), passwdWithBob(bobHome));
    ASSERT_TRUE(awaitEvent(destination(), QStringLiteral("managed.complete")));
    ASSERT_TRUE(awaitEvent(source(), QStringLiteral("managed.complete")));
    EXPECT_TRUE(test::waitUntil([&] { return !advertised(destination(), instance); }, 30s))
        << "still advertised after its run ended";
    EXPECT_EQ(source().program->state(), QProcess::Running) << "its program still shows how the run went";
}

// A destination whose principal names no account on it stops before it looks for anyone and
// posts why; the source it would have found is never reached.
TEST_F(ManagedMachinesNamespaceTest, ADestinationWithoutItsAccountFailsAtOnceAndReachesNoOne)
{
    ASSERT_FALSE(HasFailure()) << "the machines are not all there";
    launch(source(), profile(source(), "source", "ann@example.org", kSecret));
    ASSERT_TRUE(awaitEvent(source(), QStringLiteral("managed.source_advertising")));
    launch(destination(), profile(destination(), "destination", "carol@example.org", kSecret));
    ASSERT_TRUE(awaitEvent(destination(), QStringLiteral("managed.failed")));

    const QString missing = QStringLiteral("No local account named \"carol\" to migrate into");
    EXPECT_EQ(destination().events(), (QStringList{"managed.start", "managed.account_missing", "managed.failed"}));
    EXPECT_EQ(destination().details(QStringLiteral("managed.account_missing")),
              (QJsonObject{{QStringLiteral("reason"), missing}}));
    const QByteArray log = readFile(destination().log());
    EXPECT_TRUE(log.contains("Managed state: failed(" + missing.toUtf8() + ")")) << log.toStdString();
    EXPECT_FALSE(log.contains("Managed state: awaitingPeer")) << "it never looked for a source";
    EXPECT_EQ(source().events(), (QStringList{"managed.start", "managed.source_advertising"}));
}

} // namespace
} // namespace zuvo
