// A source computer in a process of its own, for tests of two programs meeting; not part of the
// product. Its application state and window are those of the program, on fixtures: Ann's
// account, its own folder, the in-process discovery network and its clock, which runs with real
// time. It chooses the source role at once, and writes lines of JSON on standard output:
//
//   {"service": {"name": ..., "type": ..., "domain": ..., "port": N}}
//     once, as it advertises: a test adds it to its own discovery network to reach this source.
//
// Then it answers each line on standard input:
//
//   look  {"step": STEP, "code": CODE, "texts": [...], "logs": N}: where its migration stands,
//         the pairing code it shows (empty when none), the text of every label it shows and
//         how many migration logs it wrote.
//   quit  ends as the program does (its Quit, then the end of the transfer stage), then writes
//         {"ended": true, "logs": N} and exits with status 0.
#include "App/AppStateFixture.h"
#include "Platform/BackgroundWork.h"
#include "Platform/EnumText.h"
#include "Program/MainWindow.h"
#include "Program/ScreenTable.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <memory>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

void writeLine(const QJsonObject& line)
{
    const QByteArray text = QJsonDocument(line).toJson(QJsonDocument::Compact);
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QCoro::Task<> noteEnd(QCoro::Task<> task, std::shared_ptr<bool> ended)
{
    co_await std::move(task);
    *ended = true;
}

class SourceMachine : public zuvo::test::AppStateFixture {
public:
    SourceMachine()
    {
        const QString home = dir.mkdir(QStringLiteral("source/home"));
        dir.write(QStringLiteral("source/home/Documents/report.txt"), "quarterly numbers\n", 0640);
        accounts.addAt(QStringLiteral("ann"), home, QStringLiteral("Ann"));
        Options options;
        options.name = QStringLiteral("source");
        options.clock = &clock;
        options.home = home;
        options.accountScan = accounts.scan(QStringLiteral("ann"));
        state = make(options);
        window = std::make_unique<zuvo::MainWindow>(*state, zuvo::ScreenTable::standard());
        window->show();
        state->goToNext();
        state->pairing().chooseRole(zuvo::DeviceRole::source);
    }

    // The machine's clock moves on with real time; the service is told once it is advertised.
    void tick(std::chrono::milliseconds passed)
    {
        clock.advance(passed);
        if (!m_toldService && !network->services().isEmpty()) {
            m_toldService = true;
            const zuvo::test::FakeDiscoveryBackend::Service service = network->services().first();
            writeLine({{QStringLiteral("service"),
                        QJsonObject{{QStringLiteral("name"), service.endpoint.name},
                                    {QStringLiteral("type"), service.endpoint.type},
                                    {QStringLiteral("domain"), service.endpoint.domain},
                                    {QStringLiteral("port"), int(service.port)}}}});
        }
    }

    int logsWritten() const
    {
        return int(QDir(dir.file(QStringLiteral("source/logs"))).entryList(QDir::Files).size());
    }

    void look() const
    {
        QJsonArray texts;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            for (const QLabel* label : top->findChildren<QLabel*>()) {
                if (label->isVisible() && !label->text().isEmpty())
                    texts.append(label->text());
            }
        }
        writeLine({{QStringLiteral("step"), zuvo::enumToString(state->currentStep())},
                   {QStringLiteral("code"), state->connectionManager().state().pairingCode},
                   {QStringLiteral("texts"), texts},
                   {QStringLiteral("logs"), logsWritten()}});
    }

    // As the program's entry does once its event loop has ended.
    void endAsTheProgramDoes()
    {
        const auto ended = std::make_shared<bool>(false);
        noteEnd(state->transfer().endWithProgram(), ended);
        while (!*ended)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        writeLine({{QStringLiteral("ended"), true}, {QStringLiteral("logs"), logsWritten()}});
    }

    std::unique_ptr<zuvo::AppState> state;
    std::unique_ptr<zuvo::MainWindow> window;

private:
    bool m_toldService = false;
};

int run(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    SourceMachine machine;

    constexpr std::chrono::milliseconds kTick{20};
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] { machine.tick(kTick); });
    ticks.start(kTick);

    QByteArray input;
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            application.quit();
            commands.setEnabled(false);
            return;
        }
        input.append(buffer, qsizetype(count));
        for (qsizetype end = input.indexOf('\n'); end >= 0; end = input.indexOf('\n')) {
            const QByteArray command = input.left(end).trimmed();
            input.remove(0, end + 1);
            if (command == "look")
                machine.look();
            else if (command == "quit")
                application.quit();
        }
    });
    application.exec();
    ticks.stop();
    machine.endAsTheProgramDoes();
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    zuvo::BackgroundWork::endProcess(run(argc, argv));
}
