#include "Platform/ProgramTrust.h"
#include "Platform/ProcessRunner.h"

#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>

#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace zuvo {
namespace {

void setMode(const QString& path, mode_t mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

constexpr quint16 kAll = ACL_READ | ACL_WRITE | ACL_EXECUTE;

// Gives `path` an access control list: the owner's rwx, `permissions` for the account `uid`, the
// group's r-x, the mask `mask` and others' r-x. Its mode then shows the mask as the group's. 0,
// or the error; ENOTSUP where the file system keeps no such lists.
int grant(const QString& path, uid_t uid, quint16 permissions, quint16 mask)
{
    QByteArray acl(sizeof(posix_acl_xattr_header), '\0');
    qToLittleEndian<quint32>(POSIX_ACL_XATTR_VERSION, acl.data());
    const auto add = [&](quint16 tag, quint16 entryPermissions, quint32 id) {
        char entry[sizeof(posix_acl_xattr_entry)];
        qToLittleEndian<quint16>(tag, entry);
        qToLittleEndian<quint16>(entryPermissions, entry + 2);
        qToLittleEndian<quint32>(id, entry + 4);
        acl.append(entry, sizeof entry);
    };
    add(ACL_USER_OBJ, kAll, quint32(ACL_UNDEFINED_ID));
    add(ACL_USER, permissions, uid);
    add(ACL_GROUP_OBJ, ACL_READ | ACL_EXECUTE, quint32(ACL_UNDEFINED_ID));
    add(ACL_MASK, mask, quint32(ACL_UNDEFINED_ID));
    add(ACL_OTHER, ACL_READ | ACL_EXECUTE, quint32(ACL_UNDEFINED_ID));
    const int done = ::setxattr(QFile::encodeName(path).constData(), "system.posix_acl_access", acl.constData(),
                                size_t(acl.size()), 0);
    return done == 0 ? 0 : errno;
}

// Programs, and folders on their way, that this account alone may change, and others that any
// account may: only the first may run.
TEST(ProgramTrust, AProgramRunsOnlyWhenNoOtherAccountCanChangeItsWayOrItsInterpreter)
{
    test::TempDir dir;
    const QString open = dir.mkdir(QStringLiteral("open"));
    const QString sticky = dir.mkdir(QStringLiteral("sticky"));
    const QByteArray openScript = "#!" + QFile::encodeName(open) + "/sh\n";
    dir.write(QStringLiteral("mine/tool"), "#!/bin/sh\necho mine\n", 0755);
    dir.write(QStringLiteral("mine/writable"), "#!/bin/sh\n", 0757);
    dir.write(QStringLiteral("mine/through-open-interpreter"), openScript, 0755);
    dir.write(QStringLiteral("mine/env-mine"), "#!/usr/bin/env -S tool --flag\n", 0755);
    dir.write(QStringLiteral("mine/env-open"), "#!/usr/bin/env opentool\n", 0755);
    dir.write(QStringLiteral("open/tool"), "#!/bin/sh\n", 0755);
    dir.write(QStringLiteral("open/opentool"), "#!/bin/sh\n", 0755);
    dir.write(QStringLiteral("open/sh"), "#!/bin/sh\n", 0755);
    dir.write(QStringLiteral("sticky/tool"), "#!/bin/sh\n", 0755);
    dir.mkdir(QStringLiteral("sticky/sub"));
    ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("open/tool")), dir.file(QStringLiteral("mine/link-out"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("tool"), dir.file(QStringLiteral("mine/link-in"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("../mine/tool"), dir.file(QStringLiteral("open/link-back"))));
    setMode(open, 0777);
    setMode(sticky, 01777);
    const QString path = dir.file(QStringLiteral("mine")) + QLatin1Char(':') + open;
    const QString stickyFirst = sticky + QLatin1Char(':') + path;

    const QString openFolder = open + QStringLiteral(" can be changed by other accounts");
    const QString stickyFolder = sticky + QStringLiteral(" can be changed by other accounts");
    const struct {
        const char* program;
        std::optional<QString> refusal;
        QString searchPath;
    } cases[] = {
        {"mine/tool", std::nullopt},
        {"mine/link-in", std::nullopt},
        // Nobody else can take over a name of the sticky folder.
        {"sticky/tool", std::nullopt},
        {"mine/env-mine", std::nullopt},
        {"mine/env-mine", QStringLiteral("tool would be looked for in %1: %2").arg(sticky, stickyFolder), stickyFirst},
        {"mine/writable", dir.file(QStringLiteral("mine/writable")) + QStringLiteral(" can be changed by other accounts")},
        {"open/tool", openFolder},
        {"mine/link-out", openFolder},
        // A link in a folder others may change may be another by the time the program starts.
        {"open/link-back", openFolder},
        {"mine/through-open-interpreter", openFolder},
        // "env" looks in folders others may fill, sticky or not, before it finds its program.
        {"mine/env-open", QStringLiteral("opentool would be looked for in %1: %2").arg(open, openFolder)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        SCOPED_TRACE(c.searchPath.toStdString());
        EXPECT_EQ(ProgramTrust::refusal(dir.file(QString::fromLatin1(c.program)), ::geteuid(),
                                        c.searchPath.isEmpty() ? path : c.searchPath),
                  c.refusal);
    }

    // The runner asks the same before it starts anything.
    const ProcessOutcome refused = ProcessRunner::execute(dir.file(QStringLiteral("open/tool")), {});
    EXPECT_EQ(refused.ending, ProcessOutcome::Ending::failedToStart);
    EXPECT_EQ(refused.errorDescription, openFolder);
    EXPECT_EQ(ProcessRunner::run(dir.file(QStringLiteral("mine/tool")), {}), QStringLiteral("mine\n"));

    // A search path keeps the folders no other account controls or may write to, in their order:
    // what others put in a sticky folder is found there, however the folder is named.
    const QString searchPath = QStringLiteral("relative:") + path + QStringLiteral("::/usr/bin:") + sticky
        + QLatin1Char(':') + sticky + QStringLiteral("/sub/..");
    EXPECT_EQ(ProgramTrust::trustedSearchPath(searchPath, ::geteuid()),
              dir.file(QStringLiteral("mine")) + QStringLiteral(":/usr/bin"));
    const QString inSticky = sticky + QStringLiteral("/sub");
    EXPECT_EQ(ProgramTrust::trustedSearchPath(inSticky, ::geteuid()), inSticky);
    EXPECT_EQ(ProgramTrust::find(QStringLiteral("tool"), QStringLiteral("relative:") + path), dir.file(QStringLiteral("mine/tool")));
    EXPECT_EQ(ProgramTrust::find(QStringLiteral("opentool"), dir.file(QStringLiteral("mine"))), std::nullopt);
}

// An access control list can let another account write where the mode shows that none may (0775,
// the group's bits being the list's mask, of a group that holds no other account): a program it
// lets another account change, or whose folder it lets it change, does not run, and such a
// folder is not searched. A list that lets only the account itself write, or whose mask takes
// writing away, changes nothing.
TEST(ProgramTrust, AnAccessControlListThatLetsAnotherAccountWriteIsCounted)
{
    test::TempDir dir;
    const uid_t another = ::geteuid() + 4242;
    const QString ran = dir.file(QStringLiteral("ran"));
    const QByteArray marking = "#!/bin/sh\necho \"$0\" >> '" + QFile::encodeName(ran) + "'\n";
    const struct {
        const char* program;
        const char* listed;
        uid_t uid;
        quint16 mask;
        bool runs;
    } cases[] = {
        {"program/theirs", "program/theirs", another, kAll, false},
        {"folder/program", "folder", another, kAll, false},
        {"masked/program", "masked/program", another, ACL_READ | ACL_EXECUTE, true},
        {"own/program", "own/program", ::geteuid(), kAll, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const QString program = dir.write(QString::fromLatin1(c.program), marking, 0755);
        const QString listed = dir.file(QString::fromLatin1(c.listed));
        const int error = grant(listed, c.uid, kAll, c.mask);
        if (error == ENOTSUP)
            GTEST_SKIP() << "the test's folder is on a file system without access control lists";
        ASSERT_EQ(error, 0) << std::strerror(error);

        const std::optional<QString> refusal =
            ProgramTrust::refusal(program, ::geteuid(), QStringLiteral("/usr/bin:/bin"));
        const ProcessOutcome outcome = ProcessRunner::execute(program, {});
        if (c.runs) {
            EXPECT_EQ(refusal, std::nullopt);
            EXPECT_TRUE(outcome.succeeded());
        } else {
            EXPECT_EQ(refusal, listed + QStringLiteral(" can be changed by other accounts"));
            EXPECT_EQ(outcome.ending, ProcessOutcome::Ending::failedToStart);
        }
        EXPECT_EQ(dir.read(QStringLiteral("ran")).contains(QFile::encodeName(program)), c.runs);
    }
    const QString searched = dir.file(QStringLiteral("folder")) + QLatin1Char(':') + dir.file(QStringLiteral("own"));
    EXPECT_EQ(ProgramTrust::trustedSearchPath(searched, ::geteuid()), dir.file(QStringLiteral("own")));
}

// "env" on an interpreter line starts the program it names as known in two forms only: a name
// alone, and "-S" with a name and its arguments. Any other can start a program from anywhere (a
// PATH set before the name, an option, a variable or a quote "-S" expands) and does not run.
TEST(ProgramTrust, AnInterpreterLineThatHasEnvStartAProgramOtherwiseDoesNotRun)
{
    test::TempDir dir;
    const QString theirs = dir.mkdir(QStringLiteral("theirs"));
    const QString ran = dir.file(QStringLiteral("ran"));
    dir.write(QStringLiteral("theirs/planted"), "#!/bin/sh\necho planted >> '" + QFile::encodeName(ran) + "'\n", 0755);
    setMode(theirs, 0777);
    const QByteArray folder = QFile::encodeName(theirs);
    const QByteArray lines[] = {
        "-S PATH=" + folder + " planted",
        "-S -i PATH=" + folder + " planted",
        "-S -C " + folder + " ./planted",
        "-S ${THEIRS}/planted",
        "-S \"planted\"",
        "-Splanted\\_x",
        "-u HOME planted",
        "PATH=" + folder + " planted",
        "--split-string=planted",
        "-S",
    };
    for (const QByteArray& line : lines) {
        SCOPED_TRACE(line.toStdString());
        const QString script = dir.write(QStringLiteral("mine/script"), "#!/usr/bin/env " + line + "\n", 0755);
        EXPECT_EQ(ProgramTrust::refusal(script, ::geteuid(), QStringLiteral("/usr/bin:/bin")),
                  script + QStringLiteral(" has \"env\" start a program in a way not known to be safe (%1)")
                               .arg(QString::fromUtf8(line)));
    }

    // As a script of root's would: env finds the program on the PATH it is told.
    const QString script =
        dir.write(QStringLiteral("mine/script"), "#!/usr/bin/env -S PATH=" + folder + " planted\n", 0755);
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("THEIRS"), theirs);
    const ProcessOutcome outcome = ProcessRunner::execute(script, {}, std::nullopt, environment);
    EXPECT_EQ(outcome.ending, ProcessOutcome::Ending::failedToStart);
    EXPECT_FALSE(QFile::exists(ran));
}

} // namespace
} // namespace zuvo
