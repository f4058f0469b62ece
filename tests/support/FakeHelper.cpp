/*
 * Records and answers each helper protocol call. Each call is packed into a Request holding its
 * operation name and arguments, then passed to handle(), which asks `answer` for a reply, records
 * the request and replies at once if a reply was given. Calls whose callback carries more than a
 * HelperReply wrap the caller's callback in a lambda that adds values read from the test hooks
 * (placed, statuses, holds, folders). Those values are read when the call is made, before `answer`
 * is consulted. getVersion skips handle() and is not recorded.
 */
#include "support/FakeHelper.h"

namespace zuvo::test {

void FakeHelper::handle(Request request)
{
    // `answer` sees the request before it is recorded. When `answer` returns nothing, the reply
    // callback stays in the stored copy for the test to call later.
    const auto reply = answer(request);
    // Stored before replying, so a callback that reads `requests` already finds this one.
    requests.push_back(request);
    if (reply)
        request.reply(*reply);
}

void FakeHelper::correctOwnership(const QStringList& paths, const QString& username, ReplyCallback reply)
{
    handle({QStringLiteral("correctOwnership"), paths, {}, username, 0, {}, std::move(reply)});
}

void FakeHelper::writeFileData(const QByteArray& data, const QString& path, const QString& ownerUsername,
                               ReplyCallback reply)
{
    handle({QStringLiteral("writeFileData"), {}, path, ownerUsername, 0, data, std::move(reply)});
}

void FakeHelper::setFileMode(const QString& path, quint16 mode, ReplyCallback reply)
{
    handle({QStringLiteral("setFileMode"), {}, path, {}, mode, {}, std::move(reply)});
}

void FakeHelper::fixSSHPermissions(const QString& homeFolder, const QString& ownerUsername, ReplyCallback reply)
{
    handle({QStringLiteral("fixSSHPermissions"), {}, homeFolder, ownerUsername, 0, {}, std::move(reply)});
}

void FakeHelper::writeFileDataAtOffset(const QByteArray& data, const QString& path, quint64 offset,
                                       const QString& ownerUsername, ReplyCallback reply)
{
    // Brace initialization fills the fields up to `reply`. The fields after it are set by name.
    Request request{QStringLiteral("writeFileDataAtOffset"), {}, path, ownerUsername, 0, data, std::move(reply)};
    request.offset = offset;
    handle(std::move(request));
}

void FakeHelper::renameFile(const QString& fromPath, const QString& toPath, const QString& ownerUsername,
                            ReplyCallback reply)
{
    Request request{QStringLiteral("renameFile"), {}, fromPath, ownerUsername, 0, {}, std::move(reply)};
    request.toPath = toPath;
    handle(std::move(request));
}

void FakeHelper::placeFile(const QString& fromPath, const QString& toPath, const QString& ownerUsername,
                           PlacingCallback reply)
{
    Request request{QStringLiteral("placeFile"), {}, fromPath, ownerUsername, 0, {}, {}};
    request.toPath = toPath;
    // The placed hook is asked now, with a request that has no reply yet.
    const HelperFileStatus found = placed ? placed(request) : HelperFileStatus();
    request.reply = [reply = std::move(reply), found](HelperReply answer) {
        // Something found at the destination turns even a successful answer into a failure. The
        // caller still receives `found` either way.
        if (found.exists.value_or(false))
            answer = {false, QStringLiteral("Failed to put the file in place: File exists")};
        reply(std::move(answer), found);
    };
    handle(std::move(request));
}

void FakeHelper::statusOfFiles(const QStringList& paths, const QString& ownerUsername, StatusesCallback reply)
{
    QList<HelperFileStatus> told;
    // Each path is looked up in order at call time. Without a hook every status is
    // default-constructed.
    for (const QString& path : paths)
        told.append(statuses ? statuses(path) : HelperFileStatus());
    handle({QStringLiteral("statusOfFiles"), paths, {}, ownerUsername, 0, {},
            [reply = std::move(reply), told](HelperReply answer) {
                // A failed answer discards the statuses and passes an empty list.
                reply(answer, answer.success ? told : QList<HelperFileStatus>());
            }});
}

void FakeHelper::setModificationTime(const QString& path, qint64 seconds, quint32 nanoseconds,
                                     const QString& ownerUsername, ReplyCallback reply)
{
    Request request{QStringLiteral("setModificationTime"), {}, path, ownerUsername, 0, {}, std::move(reply)};
    // The seconds reuse the offset field. A negative value wraps, so -1 is stored as 2^64-1.
    request.offset = quint64(seconds);
    request.nanoseconds = nanoseconds;
    handle(std::move(request));
}

void FakeHelper::removeFile(const QString& path, const QString& ownerUsername, ReplyCallback reply)
{
    handle({QStringLiteral("removeFile"), {}, path, ownerUsername, 0, {}, std::move(reply)});
}

// The placed state and the aside name are ignored. The callback gets a default-constructed second
// value.
void FakeHelper::removeUnchangedFile(const QString& path, const DiskState&, const QString&,
                                     const QString& ownerUsername, RemovalCallback reply)
{
    handle({QStringLiteral("removeUnchangedFile"), {}, path, ownerUsername, 0, {},
            [reply = std::move(reply)](HelperReply answer) { reply(std::move(answer), {}); }});
}

void FakeHelper::removeEmptyFolder(const QString& path, const QString& ownerUsername, EmptyFolderCallback reply)
{
    // The callback's flag is always false.
    handle({QStringLiteral("removeEmptyFolder"), {}, path, ownerUsername, 0, {},
            [reply = std::move(reply)](HelperReply answer) { reply(std::move(answer), false); }});
}

void FakeHelper::createFolder(const QString& path, const QString& ownerUsername, ReplyCallback reply)
{
    handle({QStringLiteral("createFolder"), {}, path, ownerUsername, 0, {}, std::move(reply)});
}

void FakeHelper::fileHoldsBytes(const QString& path, quint64 size, const QString& sha256,
                                const QString& ownerUsername, HoldsCallback reply)
{
    // Without a `holds` hook, held is false. Held is only reported when the answer also succeeds.
    const bool held = holds && holds(path, size, sha256);
    // The hash is stored as UTF-8 in `data`, so tests can inspect it.
    Request request{QStringLiteral("fileHoldsBytes"), {}, path, ownerUsername, 0, sha256.toUtf8(),
                    [reply = std::move(reply), held](HelperReply answer) { reply(answer, answer.success && held); }};
    request.length = size;
    handle(std::move(request));
}

void FakeHelper::makeFolder(const QString& path, const QString& ownerUsername, FolderCallback reply)
{
    // Without a `folders` hook nothing is found. With the hook returning a state S, a successful
    // answer yields {false, S}; with no state it yields {true, nothing}.
    const std::optional<FolderState> found = folders ? folders(path) : std::nullopt;
    handle({QStringLiteral("makeFolder"), {}, path, ownerUsername, 0, {},
            [reply = std::move(reply), found](HelperReply answer) {
                reply(answer, answer.success ? HelperMadeFolder{!found, found} : HelperMadeFolder());
            }});
}

void FakeHelper::continueTemporaryFile(const QString& path, quint64 length, const QString& ownerUsername,
                                       SizeCallback reply)
{
    Request request{QStringLiteral("continueTemporaryFile"), {}, path, ownerUsername, 0, {},
                    [reply = std::move(reply)](HelperReply answer) { reply(std::move(answer), 0); }};
    request.length = length;
    handle(std::move(request));
}

void FakeHelper::readTemporaryFile(const QString& path, quint64 offset, quint64 length,
                                   const QString& ownerUsername, DataCallback reply)
{
    Request request{QStringLiteral("readTemporaryFile"), {}, path, ownerUsername, 0, {},
                    [reply = std::move(reply)](HelperReply answer) { reply(std::move(answer), {}); }};
    request.offset = offset;
    request.length = length;
    handle(std::move(request));
}

// Counted but not stored in `requests`. When `version` is empty the reply is never called.
void FakeHelper::getVersion(std::function<void(QString)> reply)
{
    ++versionRequests;
    if (version)
        reply(*version);
}

QStringList FakeHelper::operations() const
{
    QStringList out;
    for (const Request& request : requests)
        out.append(request.operation);
    return out;
}

} // namespace zuvo::test
