/*
 * Plays the destination end of a transfer for tests. serve() reads one frame at a time and records
 * it. It takes the script's Action if there is one, or otherwise builds the default answer for the
 * message type. Chunk payloads are written into per-path byte arrays, and completed paths feed the
 * default verification answer; checkpoint and hash overrides shape the manifest and verification
 * replies. All of this lives in a shared State the coroutine holds its own reference to, so the
 * accessors see whatever the loop has gathered so far.
 */
#include "Transfer/ScriptedDestination.h"

#include "Platform/EnumText.h"
#include "Platform/Json.h"
#include "Transfer/Wire/ErrorCode.h"
#include "Transfer/Wire/Sha256.h"

#include <QCoroTimer>
#include <QSet>

namespace zuvo::test {

// Everything the serving coroutine reads and writes, held by shared pointer so the coroutine keeps
// it alive after the object is gone.
struct ScriptedDestination::State {
    std::shared_ptr<TransferConnection> connection;
    Script script;
    std::optional<QByteArray> checkpoint;
    bool checkpointAsPayload = false;
    std::optional<std::vector<FileVerification>> verificationHashes;
    bool hashesAsPayload = true;
    std::vector<ReceivedMessage> received;
    // Assembled contents keyed by the header's file path; completed holds the paths that got
    // fileComplete and drives the default verification hashes.
    QHash<QString, QByteArray> files;
    QSet<QString> completed;
    bool finished = false;
};

ScriptedDestination::Action ScriptedDestination::Action::reply(MessageType type,
                                                               std::function<void(MessageHeader&)> fill)
{
    Action action;
    action.header.type = type;
    // Every reply carries this fixed transfer ID; fill runs here, synchronously, so callers may
    // capture locals by reference.
    action.header.transferID = QStringLiteral("DESTINATION");
    if (fill)
        fill(action.header);
    return action;
}

ScriptedDestination::ScriptedDestination(std::shared_ptr<TransferConnection> connection)
    : d(std::make_shared<State>())
{
    d->connection = std::move(connection);
}

void ScriptedDestination::onFrame(Script script)
{
    d->script = std::move(script);
}

void ScriptedDestination::setCheckpoint(const QByteArray& json, bool asPayload)
{
    d->checkpoint = json;
    d->checkpointAsPayload = asPayload;
}

void ScriptedDestination::setVerificationHashes(std::vector<FileVerification> hashes, bool asPayload)
{
    d->verificationHashes = std::move(hashes);
    d->hashesAsPayload = asPayload;
}

void ScriptedDestination::start()
{
    // The returned task is not kept; the loop keeps running on its own copy of d.
    serve(d);
}

const std::vector<ReceivedMessage>& ScriptedDestination::received() const
{
    return d->received;
}

QStringList ScriptedDestination::receivedTypes() const
{
    QStringList types;
    for (const auto& frame : d->received)
        types.append(enumToString(frame.header.type));
    return types;
}

std::vector<ReceivedMessage> ScriptedDestination::framesOf(MessageType type) const
{
    std::vector<ReceivedMessage> frames;
    for (const auto& frame : d->received) {
        if (frame.header.type == type)
            frames.push_back(frame);
    }
    return frames;
}

const QHash<QString, QByteArray>& ScriptedDestination::files() const
{
    return d->files;
}

bool ScriptedDestination::finished() const
{
    return d->finished;
}

QCoro::Task<> ScriptedDestination::serve(std::shared_ptr<State> state)
{
    for (;;) {
        ReceivedMessage frame;
        try {
            // A failed receive ends serving quietly; finished is still set below.
            frame = co_await state->connection->receiveMessage();
        } catch (...) {
            break;
        }
        state->received.push_back(frame);
        const MessageHeader& header = frame.header;

        std::optional<Action> action;
        if (state->script)
            action = state->script(frame, state->received);
        std::chrono::milliseconds delay{0};
        if (action && action->kind == Action::Kind::later) {
            delay = action->busyFor;
            // Dropping a later action makes the switch build the default answer, which is then
            // sent only after the delay.
            action.reset();
        }
        if (!action) {
            switch (header.type) {
            case MessageType::manifest:
                action = Action::reply(MessageType::manifestAck);
                if (state->checkpoint) {
                    if (state->checkpointAsPayload)
                        action->payload = *state->checkpoint;
                    else
                        action->header.resumeState = *state->checkpoint;
                }
                break;
            case MessageType::chunkData: {
                QByteArray& content = state->files[*header.filePath];
                // Each chunk index stands for a fixed 1,048,576-byte slot: index 2 with 10 bytes
                // into an empty file zero-fills it to 2,097,162 bytes and writes the bytes at
                // offset 2,097,152, so out-of-order chunks land in place.
                const qsizetype offset = qsizetype(*header.chunkIndex) * 1'048'576;
                const QByteArray bytes = frame.payload.value_or(QByteArray());
                if (content.size() < offset + bytes.size())
                    content.append(QByteArray(offset + bytes.size() - content.size(), '\0'));
                content.replace(offset, bytes.size(), bytes);
                action = Action::reply(MessageType::chunkAck, [&](MessageHeader& reply) {
                    reply.filePath = header.filePath;
                    reply.chunkIndex = header.chunkIndex;
                });
                break;
            }
            case MessageType::fileComplete:
                state->completed.insert(*header.filePath);
                // A file completed without chunks gets an empty entry, so it appears in files()
                // and hashes as zero bytes.
                if (!state->files.contains(*header.filePath))
                    state->files.insert(*header.filePath, QByteArray());
                action = Action::reply(MessageType::fileAck,
                                       [&](MessageHeader& reply) { reply.filePath = header.filePath; });
                break;
            case MessageType::verificationRequest: {
                std::vector<FileVerification> hashes;
                if (state->verificationHashes) {
                    hashes = *state->verificationHashes;
                } else {
                    // QSet iteration order is unspecified, so the hashes do not follow completion
                    // order.
                    for (const QString& path : std::as_const(state->completed)) {
                        const QByteArray& content = state->files.value(path);
                        hashes.push_back({path, Sha256::hex(content), quint64(content.size())});
                    }
                }
                action = Action::reply(MessageType::verificationResponse);
                if (state->hashesAsPayload)
                    action->payload = json::encode(hashes);
                else
                    action->header.fileHashes = hashes;
                break;
            }
            case MessageType::error:
                // Only a cancel gets an answer, a cancel of its own; any other error gets no reply
                // and reading goes on.
                if (header.errorCode == QLatin1String(ErrorCode::cancelled)) {
                    action = Action::reply(MessageType::error, [](MessageHeader& reply) {
                        reply.errorCode = QString::fromLatin1(ErrorCode::cancelled);
                    });
                }
                break;
            default:
                break;
            }
        }

        if (action) {
            if (action->kind == Action::Kind::close) {
                state->connection->disconnect();
                break;
            }
            if (action->kind == Action::Kind::busy)
                co_await QCoro::sleepFor(action->busyFor);
            if (delay > std::chrono::milliseconds::zero())
                co_await QCoro::sleepFor(delay);
            if (action->kind == Action::Kind::answer) {
                // payloadSize is filled only for a non-empty payload; otherwise the header keeps
                // whatever value it already had.
                if (!action->payload.isEmpty())
                    action->header.payloadSize = std::uint32_t(action->payload.size());
                try {
                    co_await state->connection->send(action->header, action->payload);
                } catch (...) {
                    break;
                }
            }
        }
        // The reply to transferComplete or to a cancel has already been sent when the loop stops
        // here.
        if (header.type == MessageType::transferComplete
            || (header.type == MessageType::error && header.errorCode == QLatin1String(ErrorCode::cancelled)))
            break;
    }
    // Reached on every exit: close, a failed receive or send, completion or cancel.
    state->finished = true;
}

} // namespace zuvo::test
