/*
 * Converts a file entry's status to and from its text through the EnumText table declared with the
 * manifest.
 */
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

} // namespace zuvo
