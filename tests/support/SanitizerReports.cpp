#include "support/SanitizerReports.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>

namespace zuvo::test::SanitizerReports {

namespace {

// The variables the address and the undefined-behaviour sanitizers read their options from.
constexpr const char* kOptionVariables[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS"};

// The folder of this run; empty until install().
QString& reportFolder()
{
    static QString folder;
    return folder;
}

// The reports already told, by file name: a program may still be writing one as it is read.
QSet<QString>& toldReports()
{
    static QSet<QString> names;
    return names;
}

class FailTheTestOnReports final : public ::testing::EmptyTestEventListener {
public:
    // The test's objects are gone by now, and with them the programs they ran.
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        for (const QString& report : take())
            ADD_FAILURE() << "A program this test started reported a fault:\n" << report.toStdString();
    }
};

} // namespace

bool enabled()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

void install()
{
    if (!enabled() || !reportFolder().isEmpty())
        return;
    QByteArray folder = QFile::encodeName(QDir::tempPath()) + "/zuvo-sanitizer-reports-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        std::fprintf(stderr, "cannot make a folder for the sanitizers' reports\n");
        std::exit(1);
    }
    // Programs a test runs as another account report here too.
    ::chmod(folder.constData(), 01777);
    reportFolder() = QFile::decodeName(folder);
    // Each report is this prefix and the id of the process that wrote it.
    for (const char* variable : kOptionVariables) {
        QByteArray options = qgetenv(variable);
        if (!options.isEmpty())
            options += ':';
        qputenv(variable, options + "log_path=" + folder + "/report");
    }
    ::testing::UnitTest::GetInstance()->listeners().Append(new FailTheTestOnReports);
}

void addTo(QProcessEnvironment& environment)
{
    if (reportFolder().isEmpty())
        return;
    for (const char* variable : kOptionVariables)
        environment.insert(QString::fromLatin1(variable), QString::fromLocal8Bit(qgetenv(variable)));
}

QStringList take()
{
    QStringList reports;
    if (reportFolder().isEmpty())
        return reports;
    const QDir folder(reportFolder());
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (toldReports().contains(name))
            continue;
        toldReports().insert(name);
        QFile file(folder.filePath(name));
        const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
        reports.append(name + QStringLiteral(":\n") + QString::fromLocal8Bit(text));
    }
    return reports;
}

int finish(int status)
{
    const QStringList late = take();
    for (const QString& report : late)
        std::fprintf(stderr, "A program the tests started reported a fault after the last test:\n%s\n",
                     report.toLocal8Bit().constData());
    if (!reportFolder().isEmpty())
        QDir(reportFolder()).removeRecursively();
    return late.isEmpty() ? status : (status != 0 ? status : 1);
}

} // namespace zuvo::test::SanitizerReports
