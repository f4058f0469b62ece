/*
 * Describes a snapshot manifest as plain structs: the snapshot's identity and predecessor, its
 * Stats totals and one FileEntry per file. Each struct lists its members once in a static fields
 * function that hands every key name and member to a visitor, so one list of names serves any code
 * that walks the members. The EnumText specialisation gives the text of each file status.
 */
#pragma once

#include "Platform/Json.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>

namespace zuvo {

// One snapshot of a user's data kept in the vault: which snapshot, of which device and user,
// the categories it covers, its totals and one entry per file.
struct SnapshotManifest {
    struct Stats {
        std::int64_t totalFiles = 0;
        std::uint64_t totalBytes = 0;
        std::int64_t newObjects = 0;
        std::int64_t unchangedFiles = 0;
        std::int64_t ghostFiles = 0;

        // self is taken as auto&, so the same list walks a const Stats or a mutable one. The
        // strings are the keys the members go by.
        static void fields(auto& self, auto&& visit)
        {
            visit("totalFiles", self.totalFiles);
            visit("totalBytes", self.totalBytes);
            visit("newObjects", self.newObjects);
            visit("unchangedFiles", self.unchangedFiles);
            visit("ghostFiles", self.ghostFiles);
        }

        bool operator==(const Stats&) const = default;
    };

    struct FileEntry {
        // Each of the four enumerators has one row in the EnumText table below, which is where its
        // text comes from.
        enum class Status { backedUp, ghost, skipped, error };

        // Exact, case-sensitive: "backed-up", "ghost", "skipped", "error".
        static std::optional<Status> statusFromRawValue(const QString& rawValue);
        static QString rawValue(Status status);

        QString path;
        std::optional<QString> objectHash;
        std::uint64_t size = 0;
        std::optional<QDateTime> mtime;
        std::optional<QString> permissions;
        std::optional<QString> owner;
        std::optional<QString> group;
        std::optional<std::map<QString, QString>> extendedAttributes;
        std::optional<QString> category;
        QString source;
        // A default-built entry counts as backed up.
        Status status = Status::backedUp;
        std::optional<QString> ghostProvider;
        std::optional<QString> ghostCloudPath;

        // The visit order follows the member order. A member added to FileEntry is seen by
        // visitors only once it is listed here.
        static void fields(auto& self, auto&& visit)
        {
            visit("path", self.path);
            visit("objectHash", self.objectHash);
            visit("size", self.size);
            visit("mtime", self.mtime);
            visit("permissions", self.permissions);
            visit("owner", self.owner);
            visit("group", self.group);
            visit("extendedAttributes", self.extendedAttributes);
            visit("category", self.category);
            visit("source", self.source);
            visit("status", self.status);
            visit("ghostProvider", self.ghostProvider);
            visit("ghostCloudPath", self.ghostCloudPath);
        }

        bool operator==(const FileEntry&) const = default;
    };

    QString snapshotID;
    QDateTime timestamp;
    std::optional<QString> previousSnapshotID;
    QString deviceID;
    QString userPrincipal;
    QList<QString> categories;
    Stats stats;
    QList<FileEntry> entries;
    std::optional<std::map<QString, QString>> extensions;

    // stats and entries are passed whole, as a Stats and a list of FileEntry, and each of those
    // carries its own fields list.
    static void fields(auto& self, auto&& visit)
    {
        visit("snapshotID", self.snapshotID);
        visit("timestamp", self.timestamp);
        visit("previousSnapshotID", self.previousSnapshotID);
        visit("deviceID", self.deviceID);
        visit("userPrincipal", self.userPrincipal);
        visit("categories", self.categories);
        visit("stats", self.stats);
        visit("entries", self.entries);
        visit("extensions", self.extensions);
    }

    // The defaulted comparison compares every member, down to each entry's fields, so two
    // manifests that differ only in extension values are unequal.
    bool operator==(const SnapshotManifest&) const = default;
};

template<>
struct EnumText<SnapshotManifest::FileEntry::Status> {
    // Maps each Status to its raw text. backedUp is written with a hyphen; the others are written
    // as their names.
    static constexpr std::array values{
        std::pair{SnapshotManifest::FileEntry::Status::backedUp, std::string_view{"backed-up"}},
        std::pair{SnapshotManifest::FileEntry::Status::ghost, std::string_view{"ghost"}},
        std::pair{SnapshotManifest::FileEntry::Status::skipped, std::string_view{"skipped"}},
        std::pair{SnapshotManifest::FileEntry::Status::error, std::string_view{"error"}},
    };
};

} // namespace zuvo
