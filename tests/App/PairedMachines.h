#pragma once

#include "AppStateFixture.h"
#include "Transfer/Wire/PreFlightConflictRequest.h"
#include "Transfer/Wire/PreFlightConflictResponse.h"
#include "Transfer/Wire/WireFormat.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

namespace zuvo::test {

// A source and a destination application state in one process, each with its own folder and
// clock, meeting through the in-process DNS-SD network and pairing over TLS on loopback.
class PairedMachines : protected AppStateFixture {
protected:
    PairedMachines() { followIncomingPeer(); }

    std::unique_ptr<AppState> machine(const char* name, FakeClock& machineClock,
                                      std::optional<LocalAccountScan> accountScan = std::nullopt)
    {
        Options options;
        options.name = QString::fromLatin1(name);
        options.clock = &machineClock;
        options.accountScan = std::move(accountScan);
        return make(options);
    }

    // Both machines again, each listing the accounts of its own account database.
    void listAccountsOf(LocalAccountScan sourceScan, LocalAccountScan destinationScan)
    {
        source = machine("source", sourceClock, std::move(sourceScan));
        destination = machine("destination", destinationClock, std::move(destinationScan));
        followIncomingPeer();
    }

    // The destination again, its program running as `login`, not as root, in `home` when given,
    // with `helper` as its client of the privileged helper (none: one that finds no helper).
    void destinationRunsAs(const QString& login, LocalAccountScan accountScan, std::optional<QString> home = {},
                           HelperInstaller* helper = nullptr)
    {
        Options options;
        options.name = QStringLiteral("destination");
        options.clock = &destinationClock;
        options.accountScan = std::move(accountScan);
        options.loginName = login;
        options.home = std::move(home);
        options.runsAsRoot = false;
        options.helper = helper;
        destination = make(options);
    }

    FakeClock sourceClock;
    FakeClock destinationClock;
    std::unique_ptr<AppState> source = machine("source", sourceClock);
    std::unique_ptr<AppState> destination = machine("destination", destinationClock);

    // Both get started and choose their role.
    void chooseRoles()
    {
        source->goToNext();
        destination->goToNext();
        source->pairing().chooseRole(DeviceRole::source);
        destination->pairing().chooseRole(DeviceRole::destination);
    }

    // Both choose their role, the destination picks the source and both reach the pairing step.
    void meet()
    {
        chooseRoles();
        connectToSource();
    }

    // The destination picks the source it sees, and both reach the pairing step.
    void connectToSource()
    {
        ASSERT_EQ(source->currentStep(), MigrationStep::discovery);
        ASSERT_TRUE(waitUntil([&] { return !destination->connectionManager().discoveredPeers().isEmpty(); }));
        destination->pairing().selectPeer(destination->connectionManager().discoveredPeers().first());
        ASSERT_EQ(destination->currentStep(), MigrationStep::pairing);
        ASSERT_TRUE(waitUntil([&] { return source->currentStep() == MigrationStep::pairing; }));
    }

    // Both reach the account mapping with their engines.
    void pair()
    {
        meet();
        ASSERT_TRUE(run(destination->pairing().submitPairingCode(code())));
        ASSERT_EQ(destination->currentStep(), MigrationStep::userMapping);
        ASSERT_TRUE(waitUntil([&] { return source->currentStep() == MigrationStep::userMapping; }));
    }

    // Both reach the account mapping, the destination without an engine: nothing on its side
    // reads the session, so the test answers for it, as a destination that does not answer
    // before its transfer runs would.
    void pairWithSilentDestination()
    {
        meet();
        destination->setDeviceRole(std::nullopt);
        ASSERT_TRUE(run(destination->pairing().submitPairingCode(code())));
        ASSERT_FALSE(destination->transferEngine());
        ASSERT_TRUE(waitUntil([&] { return source->currentStep() == MigrationStep::userMapping; }));
    }

    QString code() const { return source->pairing().pairingCode().value_or(QString()); }

    // For a silent destination: the source's next question about files. The questions before it
    // that name no file (about the accounts, the disk space, the user there) get the answer an
    // older destination gives, which tells nothing. None when something else arrives.
    std::optional<PreFlightConflictRequest> questionAboutFiles()
    {
        for (;;) {
            const auto message = run(destination->connectionManager().transferSession()->receiveMessage());
            if (!message || message->header.type != MessageType::preFlightConflictRequest || !message->payload)
                return std::nullopt;
            auto question = json::decode<PreFlightConflictRequest>(*message->payload);
            if (!question.pathsToCheck.isEmpty())
                return question;
            PreFlightConflictResponse nothing;
            nothing.requestID = question.requestID;
            if (!answerAsDestination(nothing))
                return std::nullopt;
        }
    }

    // For a silent destination: sends this answer on its session.
    bool answerAsDestination(const PreFlightConflictResponse& answer)
    {
        const QByteArray payload = json::encode(answer, json::Format::Compact);
        MessageHeader header;
        header.type = MessageType::preFlightConflictResponse;
        header.payloadSize = std::uint32_t(payload.size());
        return run(destination->connectionManager().transferSession()->send(header, payload));
    }

    // What the source's discovery screen does once a destination is connected; made again for a
    // new source.
    void followIncomingPeer()
    {
        QObject::connect(&source->connectionManager(), &ConnectionManager::incomingPeerReadyChanged, source.get(),
                         [this] {
                             if (source->connectionManager().incomingPeerReady()
                                 && source->currentStep() == MigrationStep::discovery)
                                 source->goToNext();
                         });
    }
};

} // namespace zuvo::test
