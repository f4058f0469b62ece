// Under the sanitizer build, a sanitizer's report in a program that a test starts fails that test,
// also when the program writes it as it ends, after the result line the test reads.

#include "support/SanitizerReports.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

constexpr const char* kProbeFault = "ZUVO_SANITIZER_PROBE_FAULT";

// The test the one below runs in a test program of its own: it starts the probe with the fault
// named and passes on what it sees itself.
TEST(ProgramStartedByATest, SaysItsResultAndEnds)
{
    const QByteArray fault = qgetenv(kProbeFault);
    if (fault.isEmpty())
        GTEST_SKIP() << "run by the test of sanitizer reports, with the fault to start the probe with";
    QProcess probe;
    probe.start(QStringLiteral(ZUVO_SANITIZER_PROBE), {QString::fromLatin1(fault)});
    ASSERT_TRUE(probe.waitForFinished(60'000));
    EXPECT_EQ(probe.readAllStandardOutput(), "{\"event\":\"result\"}\n");
}

TEST(SanitizerReports, AReportOfAProgramATestStartedFailsThatTestAlsoWhenItComesAsTheProgramEnds)
{
    if (!test::SanitizerReports::enabled())
        GTEST_SKIP() << "only the sanitizer build runs the programs with the sanitizers";
    struct Case {
        const char* fault;
        // A text of the report that the test's failure shows; none when it passes.
        const char* failureShows;
    };
    const Case cases[] = {
        {"clean", nullptr},
        {"use-after-free", "heap-use-after-free"},
        {"undefined", "signed integer overflow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        QProcess run;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kProbeFault), QString::fromLatin1(c.fault));
        run.setProcessEnvironment(environment);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_filter=ProgramStartedByATest.SaysItsResultAndEnds")});
        ASSERT_TRUE(run.waitForFinished(120'000));
        const QByteArray output = run.readAll();
        ASSERT_EQ(run.exitStatus(), QProcess::NormalExit) << output.toStdString();
        if (!c.failureShows) {
            EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
            continue;
        }
        EXPECT_NE(run.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  FAILED  ] ProgramStartedByATest.SaysItsResultAndEnds"))
            << "the test that started the program fails:\n"
            << output.toStdString();
        EXPECT_TRUE(output.contains(c.failureShows)) << output.toStdString();
    }
}

} // namespace
} // namespace zuvo
