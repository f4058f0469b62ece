#pragma once

#include <QString>

namespace zuvo {

// Extended attributes of files. Callers use the attribute names other systems write (such as a
// cloud provider's placeholder marker); this platform keeps attributes that user programs set in
// the "user." namespace, so the names are looked up there.
class ExtendedAttributes {
public:
    // Whether the file at `path`, links followed, carries the attribute `name`. Any failure (no
    // such file, a file system without extended attributes, no permission) answers false.
    static bool has(const QString& path, const QString& name);

    // The name under which this platform stores the attribute `name`.
    static QByteArray platformName(const QString& name);
};

} // namespace zuvo
