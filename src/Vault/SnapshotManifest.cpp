#include "Vault/SnapshotManifest.h"

namespace zuvo {

std::optional<SnapshotManifest::FileEntry::Status> SnapshotManifest::FileEntry::statusFromRawValue(const QString& rawValue)
{
    return enumFromString<Status>(rawValue);
}

QString SnapshotManifest::FileEntry::rawValue(Status status)
{
    return enumToString(status);
}

void toJson(Json& json, const SnapshotManifest::Stats& value)
{
    json::Writer w(json);
    w.put("totalFiles", value.totalFiles);
    w.put("totalBytes", value.totalBytes);
    w.put("newObjects", value.newObjects);
    w.put("unchangedFiles", value.unchangedFiles);
    w.put("ghostFiles", value.ghostFiles);
}

void fromJson(const Json& json, SnapshotManifest::Stats& value)
{
    const json::Reader r(json);
    r.get("totalFiles", value.totalFiles);
    r.get("totalBytes", value.totalBytes);
    r.get("newObjects", value.newObjects);
    r.get("unchangedFiles", value.unchangedFiles);
    r.get("ghostFiles", value.ghostFiles);
}

void toJson(Json& json, const SnapshotManifest::FileEntry& value)
{
    json::Writer w(json);
    w.put("path", value.path);
    w.put("objectHash", value.objectHash);
    w.put("size", value.size);
    w.put("mtime", value.mtime);
    w.put("permissions", value.permissions);
    w.put("owner", value.owner);
    w.put("group", value.group);
    w.put("extendedAttributes", value.extendedAttributes);
    w.put("category", value.category);
    w.put("source", value.source);
    w.put("status", value.status);
    w.put("ghostProvider", value.ghostProvider);
    w.put("ghostCloudPath", value.ghostCloudPath);
}

void fromJson(const Json& json, SnapshotManifest::FileEntry& value)
{
    const json::Reader r(json);
    r.get("path", value.path);
    r.get("objectHash", value.objectHash);
    r.get("size", value.size);
    r.get("mtime", value.mtime);
    r.get("permissions", value.permissions);
    r.get("owner", value.owner);
    r.get("group", value.group);
    r.get("extendedAttributes", value.extendedAttributes);
    r.get("category", value.category);
    r.get("source", value.source);
    r.get("status", value.status);
    r.get("ghostProvider", value.ghostProvider);
    r.get("ghostCloudPath", value.ghostCloudPath);
}

void toJson(Json& json, const SnapshotManifest& value)
{
    json::Writer w(json);
    w.put("snapshotID", value.snapshotID);
    w.put("timestamp", value.timestamp);
    w.put("previousSnapshotID", value.previousSnapshotID);
    w.put("deviceID", value.deviceID);
    w.put("userPrincipal", value.userPrincipal);
    w.put("categories", value.categories);
    w.put("stats", value.stats);
    w.put("entries", value.entries);
    w.put("extensions", value.extensions);
}

void fromJson(const Json& json, SnapshotManifest& value)
{
    const json::Reader r(json);
    r.get("snapshotID", value.snapshotID);
    r.get("timestamp", value.timestamp);
    r.get("previousSnapshotID", value.previousSnapshotID);
    r.get("deviceID", value.deviceID);
    r.get("userPrincipal", value.userPrincipal);
    r.get("categories", value.categories);
    r.get("stats", value.stats);
    r.get("entries", value.entries);
    r.get("extensions", value.extensions);
}

} // namespace zuvo
