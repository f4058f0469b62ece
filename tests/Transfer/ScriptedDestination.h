#pragma once

#include "Transfer/Wire/TransferConnection.h"

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zuvo::test {

// A destination that speaks the transfer protocol from a script, for tests of the source
// side. By default it answers as a sound destination would: "manifestAck" to the manifest,
// "chunkAck" to every chunk (whose bytes it keeps), "fileAck" to "fileComplete", and a
// "verificationResponse" with the hashes of the files it completed; it stops after
// "transferComplete", and after the source's cancel, which it answers with its own. A test
// changes any answer with onFrame().
//
// It runs on the event loop beside the engine from start() on. Its state is shared with the
// running script, so dropping the object while the script waits is safe.
class ScriptedDestination {
public:
    // What to do with one received frame instead of the default answer.
    struct Action {
        enum class Kind {
            answer,   // send `header` (its payloadSize is filled in) and `payload`
            silence,  // send nothing
            close,    // close the connection
            busy,     // send nothing, and read nothing more for `busyFor`, as a destination at work
            later,    // the default answer, once `busyFor` has passed, reading nothing meanwhile
        };
        Kind kind = Kind::answer;
        MessageHeader header;
        QByteArray payload;
        std::chrono::milliseconds busyFor{0};

        static Action reply(MessageType type, std::function<void(MessageHeader&)> fill = {});
        static Action silent() { return {Kind::silence, {}, {}}; }
        static Action closeConnection() { return {Kind::close, {}, {}}; }
        static Action busy(std::chrono::milliseconds duration) { return {Kind::busy, {}, {}, duration}; }
        static Action later(std::chrono::milliseconds duration) { return {Kind::later, {}, {}, duration}; }
    };
    // Called for every frame in arrival order with the frames received so far (the new one
    // last); nothing means the default answer.
    using Script = std::function<std::optional<Action>(const ReceivedMessage& frame,
                                                       const std::vector<ReceivedMessage>& received)>;

    explicit ScriptedDestination(std::shared_ptr<TransferConnection> connection);

    void onFrame(Script script);
    // The checkpoint sent back with the manifest's acknowledgement, in the header or as payload.
    void setCheckpoint(const QByteArray& json, bool asPayload = false);
    // Overrides the hashes of the verification answer; `asPayload` sends them as a JSON array,
    // as the answer of a sound destination does by default.
    void setVerificationHashes(std::vector<FileVerification> hashes, bool asPayload = false);

    void start();

    // Every frame received, in order.
    const std::vector<ReceivedMessage>& received() const;
    // The types of the received frames, as their names, in order.
    QStringList receivedTypes() const;
    // The frames of one type.
    std::vector<ReceivedMessage> framesOf(MessageType type) const;
    // File contents assembled from the acknowledged chunks, by relative path.
    const QHash<QString, QByteArray>& files() const;
    // True once the script ended (after "transferComplete" or when the connection failed).
    bool finished() const;

private:
    struct State;
    static QCoro::Task<> serve(std::shared_ptr<State> state);
    std::shared_ptr<State> d;
};

} // namespace zuvo::test
