#pragma once

#include "Platform/Json.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace zuvo {

// One account of a finished transfer that both sides tell alike. The destination counts what
// landed: the files it wrote and their bytes, the files it kept instead (skipped) and the file
// issues of either side, which the source tells it as they happen. The source adds the start
// and end of the run on its clock, and both host names and the link. Times are in whole seconds,
// as they travel.
struct TransferAccount {
    std::uint64_t bytesTransferred = 0;
    std::int64_t filesCompleted = 0;
    std::int64_t filesSkipped = 0;
    std::int64_t filesFailed = 0;
    std::int64_t totalFiles = 0;
    // Files that already existed on the destination and were kept.
    std::int64_t conflictsResolved = 0;
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> endedAt;
    // Empty when not known.
    QString sourceHostname;
    QString destinationHostname;
    // "Thunderbolt", "Ethernet", "Wi-Fi"; empty when the link could not be named.
    QString connectionType;

    // Names the two machines from one side: this one and its peer, by which of them sends.
    void nameMachines(bool thisIsSource, const QString& thisHost, const QString& peerHost);

    // Seconds from start to end; nothing without both.
    std::optional<double> duration() const;

    // The link both sides' interfaces make up: the slower of the two when both are named (a
    // wired machine talking to one on Wi-Fi goes at Wi-Fi's pace), else whichever is named.
    static QString commonConnection(const QString& one, const QString& other);

    // A time as an account holds it: whole seconds, in UTC.
    static std::optional<QDateTime> wholeSeconds(const std::optional<QDateTime>& time);

    static void fields(auto& self, auto&& visit)
    {
        visit("bytesTransferred", self.bytesTransferred);
        visit("filesCompleted", self.filesCompleted);
        visit("filesSkipped", self.filesSkipped);
        visit("filesFailed", self.filesFailed);
        visit("totalFiles", self.totalFiles);
        visit("conflictsResolved", self.conflictsResolved);
        visit("startedAt", self.startedAt);
        visit("endedAt", self.endedAt);
        visit("sourceHostname", self.sourceHostname);
        visit("destinationHostname", self.destinationHostname);
        visit("connectionType", self.connectionType);
    }

    bool operator==(const TransferAccount&) const = default;
};

// Every key may be missing: a peer that leaves one out (a later or an earlier one) is read
// with that field at its default, never refused.
void toJson(Json& json, const TransferAccount& value);
void fromJson(const Json& json, TransferAccount& value);

} // namespace zuvo
