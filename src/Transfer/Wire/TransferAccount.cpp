#include "Transfer/Wire/TransferAccount.h"

#include <QStringList>

#include <algorithm>

namespace zuvo {

namespace {

template<typename T>
void readIfThere(const json::Reader& reader, const char* key, T& out)
{
    if (reader.has(key))
        reader.get(key, out);
}

} // namespace

void toJson(Json& json, const TransferAccount& value)
{
    json::Writer w(json);
    w.put("bytesTransferred", value.bytesTransferred);
    w.put("filesCompleted", value.filesCompleted);
    w.put("filesSkipped", value.filesSkipped);
    w.put("filesFailed", value.filesFailed);
    w.put("totalFiles", value.totalFiles);
    w.put("conflictsResolved", value.conflictsResolved);
    w.put("startedAt", value.startedAt);
    w.put("endedAt", value.endedAt);
    w.put("sourceHostname", value.sourceHostname);
    w.put("destinationHostname", value.destinationHostname);
    w.put("connectionType", value.connectionType);
}

void fromJson(const Json& json, TransferAccount& value)
{
    const json::Reader r(json);
    readIfThere(r, "bytesTransferred", value.bytesTransferred);
    readIfThere(r, "filesCompleted", value.filesCompleted);
    readIfThere(r, "filesSkipped", value.filesSkipped);
    readIfThere(r, "filesFailed", value.filesFailed);
    readIfThere(r, "totalFiles", value.totalFiles);
    readIfThere(r, "conflictsResolved", value.conflictsResolved);
    r.get("startedAt", value.startedAt);
    r.get("endedAt", value.endedAt);
    readIfThere(r, "sourceHostname", value.sourceHostname);
    readIfThere(r, "destinationHostname", value.destinationHostname);
    readIfThere(r, "connectionType", value.connectionType);
}

void TransferAccount::nameMachines(bool thisIsSource, const QString& thisHost, const QString& peerHost)
{
    sourceHostname = thisIsSource ? thisHost : peerHost;
    destinationHostname = thisIsSource ? peerHost : thisHost;
}

std::optional<double> TransferAccount::duration() const
{
    if (!startedAt || !endedAt)
        return std::nullopt;
    return double(startedAt->msecsTo(*endedAt)) / 1000.0;
}

QString TransferAccount::commonConnection(const QString& one, const QString& other)
{
    // Slowest first.
    static const QStringList kByPace{QStringLiteral("Wi-Fi"), QStringLiteral("Ethernet"), QStringLiteral("Thunderbolt")};
    const qsizetype first = kByPace.indexOf(one);
    const qsizetype second = kByPace.indexOf(other);
    if (first < 0)
        return second < 0 ? one : other;
    if (second < 0)
        return one;
    return kByPace.at(std::min(first, second));
}

std::optional<QDateTime> TransferAccount::wholeSeconds(const std::optional<QDateTime>& time)
{
    if (!time || !time->isValid())
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(time->toSecsSinceEpoch(), Qt::UTC);
}

} // namespace zuvo
