// The destination's window in this process and the source in a program of its own (see
// SourceMachine.cpp), meeting over TLS on loopback: how the destination's wait for the source
// ends, on both computers and in their logs, also once the programs are closed.
#include "App/AppStateFixture.h"
#include "Platform/EnumText.h"
#include "Program/MainWindow.h"
#include "Program/ScreenTable.h"
#include "UI/UserMapping/AccountRow.h"
#include "VisibleChild.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace zuvo {
namespace {

using namespace std::chrono_literals;
using Step = MigrationStep;

const QString kSourceEndedSession =
    QStringLiteral("The other computer ended the session. It can connect again to pair anew.");

// The source's program, read as its lines come while this process's events go on.
class SourceProgram {
public:
    SourceProgram()
    {
        m_process.setProgram(QStringLiteral(ZUVO_SOURCE_MACHINE));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
    }
    ~SourceProgram()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10'000);
        }
    }
    SourceProgram(const SourceProgram&) = delete;
    SourceProgram& operator=(const SourceProgram&) = delete;

    // Its next line; nothing when it ended or said nothing within the wait.
    std::optional<QJsonObject> next()
    {
        if (!test::waitUntil([&] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; }, 30s)
            || !m_process.canReadLine())
            return std::nullopt;
        return QJsonDocument::fromJson(m_process.readLine()).object();
    }

    std::optional<QJsonObject> ask(const char* command)
    {
        m_process.write(QByteArray(command) + '\n');
        return next();
    }

    // What it says it looks like, asked again until `holds` holds for it or a while has passed;
    // nothing then.
    std::optional<QJsonObject> lookUntil(const std::function<bool(const QJsonObject&)>& holds)
    {
        for (int asked = 0; asked < 1000; ++asked) {
            const std::optional<QJsonObject> seen = ask("look");
            if (!seen)
                return std::nullopt;
            if (holds(*seen))
                return seen;
            test::spinFor(10ms);
        }
        return std::nullopt;
    }

    // Whether it shows a label with `text`, within a while.
    bool shows(const QString& text)
    {
        return lookUntil([&](const QJsonObject& seen) {
                   return seen.value(QStringLiteral("texts")).toArray().contains(text);
               })
            .has_value();
    }

    // Ends it as its Quit does; the migration logs it has written by its end.
    std::optional<int> quit()
    {
        const std::optional<QJsonObject> ended = ask("quit");
        // Its end may have been seen already while its last line was awaited.
        const bool finished = m_process.state() == QProcess::NotRunning || m_process.waitForFinished(30'000);
        if (!ended || !ended->value(QStringLiteral("ended")).toBool() || !finished
            || m_process.exitStatus() != QProcess::NormalExit || m_process.exitCode() != 0)
            return std::nullopt;
        return ended->value(QStringLiteral("logs")).toInt();
    }

private:
    QProcess m_process;
};

class SeparateSourceTest : public ::testing::Test, protected test::AppStateFixture {
protected:
    SeparateSourceTest()
    {
        accounts.addAt(QStringLiteral("bob"), destinationHome, QStringLiteral("Bob"));
        Options options;
        options.name = QStringLiteral("destination");
        options.clock = &clock;
        options.home = destinationHome;
        options.accountScan = accounts.scan(QStringLiteral("bob"));
        state = make(options);
        window = std::make_unique<MainWindow>(*state, ScreenTable::standard());
        window->show();
    }

    template<typename T = QWidget>
    T* find(const char* name) const
    {
        return test::visibleChild<T>(*window, QString::fromLatin1(name));
    }

    bool click(const char* name)
    {
        QWidget* widget = nullptr;
        if (!test::waitUntil([&] { return (widget = find(name)) != nullptr && widget->isEnabled(); }))
            return false;
        QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
        test::spinFor(5ms);
        return true;
    }

    QString text(const char* name) const
    {
        const auto* label = find<QLabel>(name);
        return label ? label->text() : QStringLiteral("<no %1>").arg(QString::fromLatin1(name));
    }

    bool reaches(Step step) const
    {
        return test::waitUntil([&] { return state->currentStep() == step; });
    }

    int logsWritten() const
    {
        return int(QDir(dir.file(QStringLiteral("destination/logs"))).entryList(QDir::Files).size());
    }

    // The source is found, the destination types the code it shows, takes the account it moves
    // into Bob's and goes on: it waits for the source, which stays on its account step.
    void toTheWait()
    {
        const std::optional<QJsonObject> told = source.next();
        ASSERT_TRUE(told && told->contains(QStringLiteral("service")));
        const QJsonObject service = told->value(QStringLiteral("service")).toObject();
        network->addService({{service.value(QStringLiteral("name")).toString(),
                              service.value(QStringLiteral("type")).toString(),
                              service.value(QStringLiteral("domain")).toString(), 1u},
                             quint16(service.value(QStringLiteral("port")).toInt())});

        ASSERT_TRUE(click("getStartedButton"));
        ASSERT_TRUE(click("destinationCard"));
        ASSERT_TRUE(click("deviceRow"));
        ASSERT_TRUE(reaches(Step::pairing));
        const std::optional<QJsonObject> shown = source.lookUntil(
            [](const QJsonObject& seen) { return !seen.value(QStringLiteral("code")).toString().isEmpty(); });
        ASSERT_TRUE(shown) << "the source shows its code";
        const QString code = shown->value(QStringLiteral("code")).toString();
        auto* field = find<QLineEdit>("codeField");
        ASSERT_TRUE(field);
        QTest::keyClicks(field, code);
        clock.advance(300ms);
        ASSERT_TRUE(reaches(Step::userMapping));
        // The source tells the account it moves; the mapping into Bob's follows.
        ASSERT_TRUE(test::waitUntil([&] {
            const QWidget* from = find("sourceSection");
            for (const AccountRow* row : from ? from->findChildren<AccountRow*>() : QList<AccountRow*>()) {
                if (row->isVisible() && row->username() == QLatin1String("ann"))
                    return true;
            }
            return false;
        }));
        ASSERT_TRUE(click("continueButton"));
        ASSERT_TRUE(reaches(Step::progress));
        ASSERT_EQ(text("headerText"), QStringLiteral("Waiting for the Source Computer"));
    }

    const QString destinationHome = dir.mkdir(QStringLiteral("destination/home"));
    std::unique_ptr<AppState> state;
    std::unique_ptr<MainWindow> window;
    SourceProgram source;
};

// The destination's user ends its wait with Cancel: it is cancelled at once, with no word of a
// lost connection, while the source hears that the other computer ended the session. Nothing was
// sent, so neither writes a log, nor does either once closed, also after a new migration.
TEST_F(SeparateSourceTest, TheDestinationsCancelOfItsWaitEndsBothAtOnce)
{
    toTheWait();
    ASSERT_FALSE(HasFatalFailure());
    clock.advance(TransferController::kCancelOfferDelay);
    auto* cancel = find<QPushButton>("cancelTransferButton");
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
    ASSERT_TRUE(click("cancelTransferButton"));

    // This side's clock stands still: nothing is waited for on it.
    ASSERT_TRUE(reaches(Step::complete));
    EXPECT_EQ(text("completionTitle"), QStringLiteral("Migration Cancelled"));
    EXPECT_TRUE(source.shows(kSourceEndedSession));
    test::spinFor(50ms);
    EXPECT_FALSE(state->peerDeparture());
    EXPECT_FALSE(find("peerDepartureSheet")) << text("peerDepartureText").toStdString();
    EXPECT_EQ(text("completionTitle"), QStringLiteral("Migration Cancelled"));

    // No record of a run that sent nothing, nor one in progress shown for it.
    ASSERT_TRUE(click("viewLogButton"));
    EXPECT_TRUE(find("noLogText"));
    EXPECT_FALSE(find("logStatusValue"));
    ASSERT_TRUE(click("doneButton"));
    EXPECT_EQ(logsWritten(), 0);
    EXPECT_TRUE(state->migrationLogger().allLogs().isEmpty());

    EXPECT_EQ(source.quit(), 0) << "closed, the source writes no log";
    ASSERT_TRUE(click("newMigrationButton"));
    ASSERT_TRUE(reaches(Step::welcome));
    ASSERT_TRUE(test::run(state->transfer().endWithProgram()));
    EXPECT_EQ(logsWritten(), 0) << "closed, the destination writes none either";
}

// The source's program is closed while the destination waits: the destination says that the
// other computer ended the session, and writes no log, closed then or after a new migration.
TEST_F(SeparateSourceTest, ASourceClosedDuringTheWaitLeavesNoLog)
{
    toTheWait();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(source.quit(), 0);
    ASSERT_TRUE(test::waitUntil([&] { return find("peerDepartureSheet") != nullptr; }));
    EXPECT_EQ(text("peerDepartureText"), QStringLiteral("The other computer ended the session."));
    ASSERT_TRUE(click("backToWelcomeButton"));
    ASSERT_TRUE(reaches(Step::welcome));
    ASSERT_TRUE(test::run(state->transfer().endWithProgram()));
    EXPECT_EQ(logsWritten(), 0);
    EXPECT_TRUE(state->migrationLogger().allLogs().isEmpty());
}

} // namespace
} // namespace zuvo
