#include "Platform/ProgramTrust.h"
#include "Platform/ProcessRunner.h"

#include "support/QtPrinters.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {
namespace {

void setMode(const QString& path, mode_t mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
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
    dir.write(QStringLiteral("mine/env-open"), "#!/usr/bin/env VAR=1 opentool\n", 0755);
    dir.write(QStringLiteral("open/tool"), "#!/bin/sh\n", 0755);
    dir.write(QStringLiteral("open/opentool"), "#!/bin/sh\n", 0755);
    dir.write(QStringLiteral("open/sh"), "#!/bin/sh\n", 0755);
    dir.write(QStringLiteral("sticky/tool"), "#!/bin/sh\n", 0755);
    ASSERT_TRUE(QFile::link(dir.file(QStringLiteral("open/tool")), dir.file(QStringLiteral("mine/link-out"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("tool"), dir.file(QStringLiteral("mine/link-in"))));
    ASSERT_TRUE(QFile::link(QStringLiteral("../mine/tool"), dir.file(QStringLiteral("open/link-back"))));
    setMode(open, 0777);
    setMode(sticky, 01777);
    const QString path = dir.file(QStringLiteral("mine")) + QLatin1Char(':') + open;

    const QString openFolder = open + QStringLiteral(" can be changed by other accounts");
    const struct {
        const char* program;
        std::optional<QString> refusal;
    } cases[] = {
        {"mine/tool", std::nullopt},
        {"mine/link-in", std::nullopt},
        {"sticky/tool", std::nullopt},
        {"mine/env-mine", std::nullopt},
        {"mine/writable", dir.file(QStringLiteral("mine/writable")) + QStringLiteral(" can be changed by other accounts")},
        {"open/tool", openFolder},
        {"mine/link-out", openFolder},
        // A link in a folder others may change may be another by the time the program starts.
        {"open/link-back", openFolder},
        {"mine/through-open-interpreter", openFolder},
        {"mine/env-open", openFolder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(ProgramTrust::refusal(dir.file(QString::fromLatin1(c.program)), ::geteuid(), path), c.refusal);
    }

    // The runner asks the same before it starts anything.
    const ProcessOutcome refused = ProcessRunner::execute(dir.file(QStringLiteral("open/tool")), {});
    EXPECT_EQ(refused.ending, ProcessOutcome::Ending::failedToStart);
    EXPECT_EQ(refused.errorDescription, openFolder);
    EXPECT_EQ(ProcessRunner::run(dir.file(QStringLiteral("mine/tool")), {}), QStringLiteral("mine\n"));

    // A search path keeps the folders no other account controls, in their order.
    EXPECT_EQ(ProgramTrust::trustedSearchPath(QStringLiteral("relative:") + path + QStringLiteral("::/usr/bin:") + sticky,
                                              ::geteuid()),
              dir.file(QStringLiteral("mine")) + QStringLiteral(":/usr/bin:") + sticky);
    EXPECT_EQ(ProgramTrust::find(QStringLiteral("tool"), QStringLiteral("relative:") + path), dir.file(QStringLiteral("mine/tool")));
    EXPECT_EQ(ProgramTrust::find(QStringLiteral("opentool"), dir.file(QStringLiteral("mine"))), std::nullopt);
}

} // namespace
} // namespace zuvo
