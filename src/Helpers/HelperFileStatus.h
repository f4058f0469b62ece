#pragma once

#include "Platform/DiskState.h"
#include "Platform/VolumeCapacity.h"

#include <QDateTime>

#include <optional>

namespace zuvo {

// What the privileged helper found at a path of an account's home.
struct HelperFileStatus {
    // Whether something is there; nothing when the helper could not tell.
    std::optional<bool> exists;
    // The modification time and size of what is there, when something is.
    std::optional<QDateTime> modified;
    std::optional<quint64> size;
    // What is there as a file is known on disk, when something is and the helper tells it (a
    // helper older than this does not).
    std::optional<DiskState> state;
    // How many names what is there has, when the helper tells it (a helper older than this does
    // not).
    std::optional<quint64> links;
    // Of a folder that is there: the room of the file system it is on, when the helper tells it
    // (a helper older than this does not).
    std::optional<VolumeCapacity> capacity;
    // Of what is there: its kind and permission bits as the system's st_mode has them, and its
    // owner's user id, when the helper tells them (a helper older than this does not).
    std::optional<quint16> mode;
    std::optional<quint32> owner;

    bool operator==(const HelperFileStatus&) const = default;
};

} // namespace zuvo
