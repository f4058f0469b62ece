#include "Transfer/Wire/TransferAccount.h"

#include <QStringList>

#include <algorithm>

namespace zuvo {

namespace {

// Reads the fields a record's list names that are there, leaving the others at their defaults.
template<typename Record>
void readLeniently(const Json& json, Record& value)
{
    const json::Reader r(json);
    Record::fields(value, [&r](const char* key, auto&& member) {
        if (r.has(key))
            r.get(key, member);
    });
}

} // namespace

void toJson(Json& json, const TransferAccount& value)
{
    json::Writer w(json);
    TransferAccount::fields(value, [&w](const char* key, const auto& member) { w.put(key, member); });
}

void fromJson(const Json& json, TransferAccount& value)
{
    readLeniently(json, value);
}

void fromJson(const Json& json, TransferAccount::Entry& value)
{
    readLeniently(json, value);
}

void fromJson(const Json& json, TransferAccount::Conflict& value)
{
    readLeniently(json, value);
}

void fromJson(const Json& json, TransferAccount::CategoryFigures& value)
{
    readLeniently(json, value);
}

void fromJson(const Json& json, TransferAccount::Entries& value)
{
    readLeniently(json, value);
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

TransferAccount TransferAccount::withoutEntries() const
{
    TransferAccount account = *this;
    account.entries.reset();
    return account;
}

TransferAccount TransferAccount::withPathsAsPlaced(const std::function<QString(const QString&)>& place) const
{
    TransferAccount account = *this;
    if (!account.entries)
        return account;
    Entries& entries = *account.entries;
    for (QList<Entry>* list : {&entries.fileIssues, &entries.notMoved, &entries.categoryIssues, &entries.notes}) {
        for (Entry& entry : *list)
            entry.path = place(entry.path);
    }
    for (Conflict& conflict : entries.conflicts)
        conflict.relativePath = place(conflict.relativePath);
    for (QString& path : entries.verificationMismatches)
        path = place(path);
    return account;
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
