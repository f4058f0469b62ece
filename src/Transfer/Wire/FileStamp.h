#pragma once

#include "Platform/DiskState.h"

#include <QString>

#include <optional>

namespace zuvo {

// What a source file was when it was sent, as the source tells it with the file's end and the
// destination keeps it with each file it completed: the file itself (device and inode), its size
// and its modification time to the nanosecond. A later run of the transfer sends a completed file
// again when it is another by then. It travels as text, "size:seconds.nanoseconds:device:inode",
// so that the checkpoint of a home of many files stays small.
class FileStamp {
public:
    static QString text(const DiskState& state);
    // Nothing for a text of any other form.
    static std::optional<DiskState> parse(const QString& text);
    // The regular file at `path` now, not following a link; nothing when there is none.
    static std::optional<DiskState> of(const QString& path);
};

} // namespace zuvo
