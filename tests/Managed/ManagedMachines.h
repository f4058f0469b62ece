#pragma once

#include "App/AppStateFixture.h"
#include "Managed/ManagedModeCoordinator.h"
#include "support/HttpTestServer.h"
#include "support/RunTask.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace zuvo::test {

// One machine in managed mode: its application state on a clock of its own, and the managed
// start that the application state runs.
struct ManagedMachine {
    QString device;
    FakeClock clock;
    // The accounts a source lists when the test names none.
    std::unique_ptr<FakeAccounts> accounts;
    std::unique_ptr<AppState> state;
    // Shared with the managed start, which may end after the machine is gone.
    std::shared_ptr<bool> finished = std::make_shared<bool>(false);

    ManagedModeCoordinator& coordinator() const
    {
        auto* coordinator = dynamic_cast<ManagedModeCoordinator*>(state->managedCoordinator());
        EXPECT_TRUE(coordinator);
        return *coordinator;
    }
    const ManagedModeCoordinator::State& managedState() const { return coordinator().state(); }

    // Waits until the coordinator sleeps between two looks, then wakes it half a second later.
    bool advancePoll()
    {
        if (!awaitPoll())
            return false;
        wake();
        return true;
    }

    // Waits until the coordinator sleeps between two looks.
    bool awaitPoll() const
    {
        return waitUntil([&] { return pollPending(); });
    }

    // Wakes the coordinator from the poll it sleeps in.
    void wake()
    {
        ++pollsAdvanced;
        clock.advance(ManagedModeCoordinator::kPollInterval);
    }

    // Runs until the managed start has ended, waking the coordinator from every poll.
    bool runToEnd()
    {
        while (!*finished) {
            if (!waitUntil([&] { return *finished || pollPending(); }))
                return false;
            if (!*finished)
                wake();
        }
        return true;
    }

private:
    bool pollPending() const
    {
        return std::count(clock.sleeps().begin(), clock.sleeps().end(), ManagedModeCoordinator::kPollInterval)
            > pollsAdvanced;
    }

    qsizetype pollsAdvanced = 0;
};

// Machines in managed mode meeting through the in-process DNS-SD network and pairing over TLS
// on loopback, each with a profile naming one telemetry sink on loopback, and the accounts
// "ann" and "bob" in an account database of their own.
class ManagedMachines : protected AppStateFixture {
protected:
    // The application's version as the envelopes carry it.
    static constexpr const char* kVersion = "2.3.1";
    static constexpr const char* kSecret = "correct horse battery staple";
    // When every test machine's clock starts.
    static constexpr const char* kStart = "2026-01-05T12:00:00Z";

    struct Profile {
        const char* role = "destination";
        std::optional<QByteArray> principal = QByteArray("bob@example.org");
        std::optional<QByteArray> secret = QByteArray(kSecret);
        // More keys of the profile.
        QByteArray extra;
        bool telemetry = true;
    };

    ManagedMachines() { QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersion)); }
    ~ManagedMachines() { QCoreApplication::setApplicationVersion(QString()); }

    HttpTestServer sink{204};
    // Where the destination's account "bob" lives.
    QString bobHome = dir.mkdir(QStringLiteral("accounts/bob"));
    UserDatabase accounts{{dir.write(QStringLiteral("accounts/passwd"),
                                     "ann:x:1000:1000:Ann:/home/ann:/bin/bash\n"
                                     "bob:x:1001:1001:Bob:"
                                         + bobHome.toUtf8() + ":/bin/bash\n"),
                           dir.file(QStringLiteral("accounts/login.defs"))}};

    QByteArray profileBody(const Profile& profile) const
    {
        QByteArray body = "<key>zuvo.deploymentMode</key><string>managed</string>"
                          "<key>zuvo.deploymentRole</key><string>"
            + QByteArray(profile.role) + "</string>";
        if (profile.principal)
            body += "<key>zuvo.userPrincipal</key><string>" + *profile.principal + "</string>";
        if (profile.secret)
            body += "<key>zuvo.managedPairingSecret</key><string>" + *profile.secret + "</string>";
        if (profile.telemetry)
            body += "<key>zuvo.telemetryEndpoint</key><string>" + sink.url(QStringLiteral("/events")).toEncoded()
                + "</string>";
        return body + profile.extra;
    }

    // Who runs a machine's program, and in which home.
    struct Runner {
        // The accounts its account stage lists. None: on a source, the account the profile's
        // principal names, whose home is `home` and who runs the program; none on a destination.
        std::optional<LocalAccountScan> accountScan;
        // The home the program runs in; none: on a source, the HOME the test set, which its
        // manifest reads, and a folder of the machine's own on a destination.
        std::optional<QString> home;
        std::optional<QString> loginName;
        std::optional<bool> runsAsRoot;
    };

    // A machine named `device` (also the host name it advertises) whose managed start has
    // begun; `configure` sees its coordinator before it starts.
    std::unique_ptr<ManagedMachine> start(const char* device, const Profile& profile,
                                          std::function<void(ManagedModeCoordinator&)> configure = {},
                                          Runner runner = {})
    {
        auto machine = std::make_unique<ManagedMachine>();
        machine->device = QString::fromLatin1(device);
        if (QByteArray(profile.role) == "source") {
            if (!runner.home)
                runner.home = QDir::homePath();
            if (!runner.accountScan) {
                const QString principal = QString::fromUtf8(profile.principal.value_or(QByteArray()));
                const QString name = principal.section(QLatin1Char('@'), 0, 0).trimmed();
                machine->accounts = std::make_unique<FakeAccounts>();
                machine->accounts->addAt(name, *runner.home);
                runner.accountScan = machine->accounts->scan(name);
            }
        }
        ManagedModeCoordinator::Environment environment;
        environment.deviceName = machine->device;
        environment.hostName = machine->device;
        environment.loginName = QStringLiteral("nobody-here");
        environment.accounts = accounts;

        Options options;
        options.name = machine->device;
        options.clock = &machine->clock;
        options.profile = profileBody(profile);
        options.accountScan = std::move(runner.accountScan);
        options.home = std::move(runner.home);
        options.loginName = std::move(runner.loginName);
        options.runsAsRoot = runner.runsAsRoot;
        options.managedCoordinatorFactory = [environment, configure](const ManagedDeploymentConfig& config,
                                                                     AppState& state) {
            auto coordinator = std::make_unique<ManagedModeCoordinator>(config, state, environment);
            // Unattended tests never start the machine's own enrolment tool.
            coordinator->setAttestLocalDevice(
                [] { return SourceAttestation::Outcome::notEnrolled(QStringLiteral("not asked in tests")); });
            if (configure)
                configure(*coordinator);
            return coordinator;
        };
        machine->state = make(options);
        runToEnd(machine->state->bootstrapManagedModeIfNeeded(), machine->finished);
        return machine;
    }

    // The bodies the sink received from one machine, in order.
    QList<QByteArray> eventsOf(const ManagedMachine& machine) const
    {
        QList<QByteArray> bodies;
        const QByteArray device = "\"device\":\"" + machine.device.toUtf8() + "\"";
        for (const HttpTestServer::Request& request : sink.requests()) {
            if (request.body.contains(device))
                bodies.append(request.body);
        }
        return bodies;
    }

    // The envelope a machine of these tests sends: `details` is the JSON object or nothing.
    static QByteArray envelope(const char* device, const char* event, const QByteArray& details = {},
                               const char* principal = "bob@example.org", const char* timestamp = kStart)
    {
        QByteArray body = QByteArray(R"({"appVersion":")") + kVersion + "\",";
        if (!details.isEmpty())
            body += "\"details\":" + details + ",";
        body += QByteArray(R"("device":")") + device + R"(","event":"managed.)" + event + "\",";
        if (principal)
            body += QByteArray(R"("principal":")") + principal + "\",";
        return body + R"("timestamp":")" + timestamp + "\"}";
    }

private:
    static QCoro::Task<> runToEnd(QCoro::Task<> task, std::shared_ptr<bool> finished)
    {
        co_await std::move(task);
        *finished = true;
    }
};

} // namespace zuvo::test
