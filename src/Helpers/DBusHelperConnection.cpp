/*
 * Sends requests to the privileged helper over D-Bus and turns its positional replies into the
 * results that callers' callbacks take. Every request goes through call(), which builds a method
 * call to the helper's service, object and interface, and deliver(), a coroutine that awaits the
 * reply and passes its arguments on only when their signature begins with the expected one. When
 * the helper answers that it does not know a method, an optional fallback runs instead; several
 * requests use it to retry with an older request or to answer with unknownRequest(). A shared flag
 * ties pending replies to this object's life. Bus errors and unexpected replies never reach the
 * answer callback.
 */
#include "Helpers/DBusHelperConnection.h"

#include "Platform/Log.h"

#include <QCoroDBusPendingCall>
#include <QDBusArgument>
#include <QDBusMetaType>

#include <limits>

namespace zuvo {

namespace {

ZUVO_LOGGING_CATEGORY(lcHelperConnection, "HelperInstaller")

// The bus's own value for a call that waits as long as it takes.
constexpr int kNoBusTimeout = std::numeric_limits<int>::max();

// Replies to plain requests begin with a success flag and a message, which replyOf() reads as
// positions 0 and 1.
const QString kReplySignature = QStringLiteral("bs");

// deliver() logs these errors but does not report the helper as unreachable for them.
bool isBusTimeout(const QString& errorName)
{
    return errorName == QLatin1String("org.freedesktop.DBus.Error.NoReply")
        || errorName == QLatin1String("org.freedesktop.DBus.Error.Timeout")
        || errorName == QLatin1String("org.freedesktop.DBus.Error.TimedOut");
}

// The reply's text; the bus has no optional text, so an empty one is an absent one.
HelperReply replyOf(const QVariantList& values)
{
    // Needs at least two values, which deliver() ensures because every expected signature starts
    // with "bs". For example, (true, "") gives success with no message.
    const QString message = values.at(1).toString();
    return HelperReply{values.at(0).toBool(), message.isEmpty() ? std::nullopt : std::optional<QString>(message)};
}

// A time the helper tells in seconds and nanoseconds since 1970, to the millisecond.
QDateTime timeOf(qint64 seconds, uint nanoseconds)
{
    // For example, 5 seconds and 1,999,999 nanoseconds give 5001 ms: the nanoseconds below a whole
    // millisecond are dropped, not rounded.
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000 + qint64(nanoseconds / 1'000'000), Qt::UTC);
}

// What a call the helper does not know answers: a helper older than the call.
HelperReply unknownRequest(const QString& method)
{
    // A failure reply that the fallbacks hand to callers in place of an answer the helper cannot
    // give.
    return HelperReply{false, QStringLiteral("The privileged helper does not know the request ") + method};
}

} // namespace

// The type must be registered before statusOfFiles() casts its reply with qdbus_cast.
DBusHelperConnection::DBusHelperConnection(const QDBusConnection& bus)
    : m_bus(bus)
{
    // The statuses of files travel as a list of maps.
    qDBusRegisterMetaType<QList<QVariantMap>>();
}

// Pending deliver() coroutines hold only a weak pointer to m_alive, and once it has expired they
// return without calling anything.
DBusHelperConnection::~DBusHelperConnection()
{
    *m_alive = false;
    // The name is taken first because m_bus is replaced next with an unnamed connection, so that
    // this object keeps no handle on the connection that disconnectFromBus() then closes by name.
    const QString name = m_bus.name();
    m_bus = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(name);
}

// Returns without waiting for the reply. The answer runs later, from deliver(), and the unknown
// fallback runs only when the helper reports the method as unknown.
void DBusHelperConnection::call(const QString& method, const QVariantList& arguments, const QString& signature,
                                std::function<void(const QVariantList&)> answer, std::function<void()> unknown)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(kServiceName),
                                                          QString::fromLatin1(kObjectPath),
                                                          QString::fromLatin1(kInterface), method);
    message.setArguments(arguments);
    // Allows the helper's side to ask the user for authorization while the call waits.
    message.setInteractiveAuthorizationAllowed(true);
    deliver(std::move(message), signature, std::move(answer), std::move(unknown));
}

// The parameters are taken by value so that they live in the coroutine frame after call() has
// returned.
QCoro::Task<> DBusHelperConnection::deliver(QDBusMessage message, QString signature,
                                            std::function<void(const QVariantList&)> answer,
                                            std::function<void()> unknown)
{
    // The pointer is copied before the suspension, because this object may be destroyed while the
    // reply is awaited and must not be touched after that.
    const std::weak_ptr<bool> alive = m_alive;
    // Nothing on this side cancels the call, so an answer that comes late is still delivered.
    const QDBusMessage reply = co_await m_bus.asyncCall(message, kNoBusTimeout);
    // After destruction no callback runs, so the caller never hears about this request.
    if (alive.expired())
        co_return;
    // Only a request with a fallback takes this branch. Without one, an unknown method is handled
    // like any other error below.
    if (reply.type() == QDBusMessage::ErrorMessage && unknown
        && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod")) {
        unknown();
        co_return;
    }
    // In this branch and in the one below, the answer is never called, so the caller's callback
    // does not run.
    if (reply.type() == QDBusMessage::ErrorMessage) {
        qCWarning(lcHelperConnection, "D-Bus error: %s %s", qUtf8Printable(reply.errorName()),
                  Log::privateUtf8(reply.errorMessage()).constData());
        // Every error other than a timeout reports the helper as unreachable.
        if (!isBusTimeout(reply.errorName()))
            reportUnreachable();
        co_return;
    }
    // A newer helper may answer with more than this side reads.
    if (reply.type() != QDBusMessage::ReplyMessage || !reply.signature().startsWith(signature)) {
        // A prefix match accepts longer replies: expecting "bsb" accepts "bsbsb", so answer
        // lambdas read positions past the expected ones only after checking values.size().
        qCWarning(lcHelperConnection, "Unexpected reply from the privileged helper to %s",
                  qUtf8Printable(message.member()));
        co_return;
    }
    // The answer receives every argument, including any that lie beyond the expected signature.
    answer(reply.arguments());
}

// Used for requests whose whole answer is the flag and the message. It has no fallback, so an
// unknown method ends in the error branch and the reply callback never runs.
void DBusHelperConnection::callForReply(const QString& method, const QVariantList& arguments, ReplyCallback reply)
{
    call(method, arguments, kReplySignature,
         [reply = std::move(reply)](const QVariantList& values) { reply(replyOf(values)); });
}

void DBusHelperConnection::correctOwnership(const QStringList& paths, const QString& username, ReplyCallback reply)
{
    callForReply(QStringLiteral("correctOwnership"), {paths, username}, std::move(reply));
}

void DBusHelperConnection::writeFileData(const QByteArray& data, const QString& path, const QString& ownerUsername,
                                         ReplyCallback reply)
{
    callForReply(QStringLiteral("writeFileData"), {data, path, ownerUsername}, std::move(reply));
}

void DBusHelperConnection::setFileMode(const QString& path, quint16 mode, ReplyCallback reply)
{
    // Wrapped as ushort so that the mode travels as the D-Bus type q.
    callForReply(QStringLiteral("setFileMode"), {path, QVariant::fromValue<ushort>(mode)}, std::move(reply));
}

void DBusHelperConnection::fixSSHPermissions(const QString& homeFolder, const QString& ownerUsername,
                                             ReplyCallback reply)
{
    callForReply(QStringLiteral("fixSSHPermissions"), {homeFolder, ownerUsername}, std::move(reply));
}

void DBusHelperConnection::getVersion(std::function<void(QString)> reply)
{
    // Only the string at position 0 is read. With no fallback, an older helper's unknown method
    // leaves the callback uncalled.
    call(QStringLiteral("getVersion"), {}, QStringLiteral("s"),
         [reply = std::move(reply)](const QVariantList& values) { reply(values.at(0).toString()); });
}

void DBusHelperConnection::writeFileDataAtOffset(const QByteArray& data, const QString& path, quint64 offset,
                                                 const QString& ownerUsername, ReplyCallback reply)
{
    // Wrapped as qulonglong so that the offset travels as the D-Bus type t.
    callForReply(QStringLiteral("writeFileDataAtOffset"),
                 {data, path, QVariant::fromValue<qulonglong>(offset), ownerUsername}, std::move(reply));
}

void DBusHelperConnection::renameFile(const QString& fromPath, const QString& toPath, const QString& ownerUsername,
                                      ReplyCallback reply)
{
    callForReply(QStringLiteral("renameFile"), {fromPath, toPath, ownerUsername}, std::move(reply));
}

void DBusHelperConnection::setModificationTime(const QString& path, qint64 seconds, quint32 nanoseconds,
                                               const QString& ownerUsername, ReplyCallback reply)
{
    // Built once and reused, because both the exact request and its fallback send the same whole
    // seconds.
    const QVariant whole = QVariant::fromValue<qlonglong>(seconds);
    // Tries the request that carries nanoseconds first. The fallback captures this, which is sound
    // because deliver() runs it only after checking that the object is still alive. reply is
    // copied into both lambdas, since either may need it.
    call(
        QStringLiteral("setExactModificationTime"),
        {path, whole, QVariant::fromValue<uint>(nanoseconds), ownerUsername}, kReplySignature,
        [reply](const QVariantList& values) { reply(replyOf(values)); },
        // A helper older than the nanoseconds is given the whole seconds.
        [this, path, whole, ownerUsername, reply] {
            // If this request is also unknown, callForReply() has no further fallback and the
            // callback does not run.
            callForReply(QStringLiteral("setModificationTime"), {path, whole, ownerUsername}, reply);
        });
}

void DBusHelperConnection::removeFile(const QString& path, const QString& ownerUsername, ReplyCallback reply)
{
    callForReply(QStringLiteral("removeFile"), {path, ownerUsername}, std::move(reply));
}

void DBusHelperConnection::removeUnchangedFile(const QString& path, const DiskState& placed, const QString& asideName,
                                               const QString& ownerUsername, RemovalCallback reply)
{
    // These arguments are shared by both removal requests: the path, then device, inode and size
    // as t, modification seconds as x and nanoseconds as u.
    const QVariantList file{path, QVariant::fromValue<qulonglong>(placed.device),
                            QVariant::fromValue<qulonglong>(placed.inode),
                            QVariant::fromValue<qulonglong>(quint64(placed.size)),
                            QVariant::fromValue<qlonglong>(placed.modifiedSeconds),
                            QVariant::fromValue<uint>(uint(placed.modifiedNanoseconds))};
    // Reads the flag and message, then position 2, and position 3 onward only when present. This
    // lets the same lambda read both the newer five-part reply and the older "bsb" one.
    const auto answered = [reply](const QVariantList& values) {
        const HelperReply answer = replyOf(values);
        HelperRemoval removal;
        // Both flags count only when the removal failed. inUse also needs a fifth value, which an
        // older "bsb" reply lacks.
        removal.changed = !answer.success && values.at(2).toBool();
        removal.inUse = !answer.success && values.size() > 4 && values.at(4).toBool();
        // A helper older than these ends tells none of them.
        const QString outcome = !answer.success && values.size() > 5 ? values.at(5).toString() : QString();
        removal.unheld = outcome == QLatin1String("unheld");
        // An outcome string other than the three known ones leaves copy at its default.
        if (outcome == QLatin1String("copied"))
            removal.copy = HelperRemoval::Copy::whole;
        else if (outcome == QLatin1String("copiedWithoutStatus"))
            removal.copy = HelperRemoval::Copy::withoutStatus;
        else if (outcome == QLatin1String("notCopied"))
            removal.copy = HelperRemoval::Copy::notMade;
        // A helper older than the removal aside tells no place.
        const bool placed = removal.changed || removal.inUse || removal.copy == HelperRemoval::Copy::notMade;
        // Every flag that makes placed true is set only on failure, so keptAs is filled only for a
        // failed removal with a non-empty name at position 3. For example, a failure with changed
        // true and "x" at position 3 gives keptAs "x".
        if (placed && values.size() > 3 && !values.at(3).toString().isEmpty())
            removal.keptAs = values.at(3).toString();
        reply(answer, std::move(removal));
    };
    // A helper older than the aside name removes under a name of its own, without the change time.
    const auto earlier = [this, file, ownerUsername, answered, reply] {
        // Sends the shared file arguments and the owner, without the change time and aside name.
        // If this request is unknown too, the caller gets unknownRequest() and a default removal.
        // this is used only after deliver() has checked that the object is alive.
        const QString method = QStringLiteral("removeUnchangedFile");
        call(method, file + QVariantList{ownerUsername}, QStringLiteral("bsb"), answered,
             [reply, method] { reply(unknownRequest(method), {}); });
    };
    // Adds the change time as x and u, the aside name and the owner to the shared arguments. This
    // newer request runs first, and earlier is its fallback.
    call(QStringLiteral("removeUnchangedFileAside"),
         file
             + QVariantList{QVariant::fromValue<qlonglong>(placed.changedSeconds),
                            QVariant::fromValue<uint>(uint(placed.changedNanoseconds)), asideName, ownerUsername},
         QStringLiteral("bsbsb"), answered, earlier);
}

void DBusHelperConnection::removeEmptyFolder(const QString& path, const QString& ownerUsername,
                                             EmptyFolderCallback reply)
{
    const QString method = QStringLiteral("removeEmptyFolder");
    call(
        method, {path, ownerUsername}, QStringLiteral("bsb"),
        [reply](const QVariantList& values) {
            const HelperReply answer = replyOf(values);
            // The helper's third value is passed on only when the request failed; on success the
            // flag is always false.
            reply(answer, !answer.success && values.at(2).toBool());
        },
        [reply, method] { reply(unknownRequest(method), false); });
}

void DBusHelperConnection::createFolder(const QString& path, const QString& ownerUsername, ReplyCallback reply)
{
    callForReply(QStringLiteral("createFolder"), {path, ownerUsername}, std::move(reply));
}

void DBusHelperConnection::makeFolder(const QString& path, const QString& ownerUsername, FolderCallback reply)
{
    // A successful reply with position 2 true means the folder was made. A successful reply with
    // position 2 false fills found from positions 3 to 5. A failed reply leaves the result at its
    // defaults but is still passed on.
    call(
        QStringLiteral("makeFolder"), {path, ownerUsername}, QStringLiteral("bsbqxu"),
        [reply](const QVariantList& values) {
            const HelperReply answer = replyOf(values);
            HelperMadeFolder folder;
            if (answer.success && values.at(2).toBool())
                folder.made = true;
            else if (answer.success)
                folder.found = FolderState{std::uint16_t(values.at(3).toUInt()), values.at(4).toLongLong(),
                                           std::int64_t(values.at(5).toUInt())};
            // The optional seventh value is read only on success and only when it is not empty.
            if (answer.success && values.size() > 6 && !values.at(6).toString().isEmpty())
                folder.foreign = values.at(6).toString();
            reply(answer, folder);
        },
        // A helper older than this request makes the folder, telling neither whether it made it
        // nor what was there.
        [this, path, ownerUsername, reply] {
            // The older request's reply carries only the flag and message, so the result is
            // default-built. If createFolder is unknown too, its reply callback does not run.
            createFolder(path, ownerUsername, [reply](HelperReply answer) { reply(std::move(answer), {}); });
        });
}

void DBusHelperConnection::fileHoldsBytes(const QString& path, quint64 size, const QString& sha256,
                                          const QString& ownerUsername, HoldsCallback reply)
{
    const QString method = QStringLiteral("fileHoldsBytes");
    call(
        method, {path, QVariant::fromValue<qulonglong>(size), sha256, ownerUsername}, QStringLiteral("bsb"),
        [reply](const QVariantList& values) {
            const HelperReply answer = replyOf(values);
            // True only when the request succeeded and the helper set position 2.
            reply(answer, answer.success && values.at(2).toBool());
        },
        [reply, method] { reply(unknownRequest(method), false); });
}

void DBusHelperConnection::placeFile(const QString& fromPath, const QString& toPath, const QString& ownerUsername,
                                     PlacingCallback reply)
{
    const QString method = QStringLiteral("placeFile");
    call(
        method, {fromPath, toPath, ownerUsername}, QStringLiteral("bsbxu"),
        [reply](const QVariantList& values) {
            HelperFileStatus found;
            // Position 2 is read whatever the success flag says. When it is true, the status has
            // exists set and a time from positions 3 and 4, and its other fields stay empty.
            if (values.at(2).toBool())
                found = {true, timeOf(values.at(3).toLongLong(), values.at(4).toUInt()), std::nullopt, std::nullopt};
            reply(replyOf(values), found);
        },
        [reply, method] { reply(unknownRequest(method), {}); });
}

void DBusHelperConnection::statusOfFiles(const QStringList& paths, const QString& ownerUsername,
                                         StatusesCallback reply)
{
    const QString method = QStringLiteral("statusOfFiles");
    call(
        method, {paths, ownerUsername}, QStringLiteral("bsaa{sv}"),
        [reply, count = paths.size()](const QVariantList& values) {
            // Position 2 carries an array of string-keyed maps, one per path.
            const auto maps = qdbus_cast<QList<QVariantMap>>(values.at(2));
            // An answer that does not answer each path answers none.
            if (values.at(0).toBool() && maps.size() != count) {
                reply({false, QStringLiteral("The privileged helper answered for other paths")}, {});
                return;
            }
            QList<HelperFileStatus> statuses;
            statuses.reserve(maps.size());
            for (const QVariantMap& map : maps) {
                HelperFileStatus status;
                // Each key is optional. When "exists" is absent or false, none of the other keys
                // are read and their fields stay empty.
                if (map.contains(QStringLiteral("exists")))
                    status.exists = map.value(QStringLiteral("exists")).toBool();
                if (status.exists.value_or(false) && map.contains(QStringLiteral("modified"))) {
                    // A missing "nanoseconds" key reads as 0, so the time falls back to whole
                    // seconds.
                    status.modified = timeOf(map.value(QStringLiteral("modified")).toLongLong(),
                                             map.value(QStringLiteral("nanoseconds")).toUInt());
                }
                if (status.exists.value_or(false) && map.contains(QStringLiteral("size")))
                    status.size = map.value(QStringLiteral("size")).toULongLong();
                // status.size is tested as an optional, so a present size of 0 still builds a
                // state. The state needs size, modification time, device and inode together.
                if (status.exists.value_or(false) && status.size && map.contains(QStringLiteral("modified"))
                    && map.contains(QStringLiteral("device")) && map.contains(QStringLiteral("inode"))) {
                    status.state = DiskState{map.value(QStringLiteral("device")).toULongLong(),
                                             map.value(QStringLiteral("inode")).toULongLong(),
                                             std::int64_t(*status.size),
                                             map.value(QStringLiteral("modified")).toLongLong(),
                                             std::int64_t(map.value(QStringLiteral("nanoseconds")).toUInt())};
                    // An earlier helper does not tell the change time.
                    status.state->changedSeconds = map.value(QStringLiteral("changed")).toLongLong();
                    // An empty QVariant converts to 0, so both change-time fields are 0 when the
                    // keys are absent.
                    status.state->changedNanoseconds =
                        std::int64_t(map.value(QStringLiteral("changedNanoseconds")).toUInt());
                }
                if (status.exists.value_or(false) && map.contains(QStringLiteral("links")))
                    status.links = map.value(QStringLiteral("links")).toULongLong();
                // Mode and owner are filled only together, never one without the other.
                if (status.exists.value_or(false) && map.contains(QStringLiteral("mode"))
                    && map.contains(QStringLiteral("owner"))) {
                    status.mode = quint16(map.value(QStringLiteral("mode")).toUInt());
                    status.owner = map.value(QStringLiteral("owner")).toUInt();
                }
                if (status.exists.value_or(false) && map.contains(QStringLiteral("freeBytes"))
                    && map.contains(QStringLiteral("totalBytes"))) {
                    // Capacity is filled only when the map has both the free and the total byte
                    // counts.
                    status.capacity = VolumeCapacity{map.value(QStringLiteral("freeBytes")).toULongLong(),
                                                     map.value(QStringLiteral("totalBytes")).toULongLong()};
                }
                // The statuses keep the order of the maps, which the count check has matched to
                // the number of paths.
                statuses.append(status);
            }
            reply(replyOf(values), std::move(statuses));
        },
        [reply, method] { reply(unknownRequest(method), {}); });
}

void DBusHelperConnection::continueTemporaryFile(const QString& path, quint64 length, const QString& ownerUsername,
                                                 SizeCallback reply)
{
    const QString method = QStringLiteral("continueTemporaryFile");
    // The size at position 2 is passed on whatever the success flag says. An older helper's
    // unknown method gives 0.
    call(
        method, {path, QVariant::fromValue<qulonglong>(length), ownerUsername}, QStringLiteral("bst"),
        [reply](const QVariantList& values) { reply(replyOf(values), values.at(2).toULongLong()); },
        [reply, method] { reply(unknownRequest(method), 0); });
}

void DBusHelperConnection::readTemporaryFile(const QString& path, quint64 offset, quint64 length,
                                             const QString& ownerUsername, DataCallback reply)
{
    const QString method = QStringLiteral("readTemporaryFile");
    // The bytes at position 2 are passed on whatever the success flag says. An older helper's
    // unknown method gives an empty array.
    call(
        method,
        {path, QVariant::fromValue<qulonglong>(offset), QVariant::fromValue<qulonglong>(length), ownerUsername},
        QStringLiteral("bsay"), [reply](const QVariantList& values) { reply(replyOf(values), values.at(2).toByteArray()); },
        [reply, method] { reply(unknownRequest(method), {}); });
}

} // namespace zuvo
