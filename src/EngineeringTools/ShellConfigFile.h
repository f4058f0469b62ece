#pragma once

#include "Platform/Json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace zuvo {

// One shell start-up file that exists in the home folder.
struct ShellConfigFile {
    QString filename;
    // Home folder, "/", file name.
    QString path;
    // The length of the file, read through a link; 0 when it cannot be read.
    quint64 size = 0;
    std::optional<QDateTime> lastModified;
    // Lines that name the old home folder.
    qint64 hardcodedPathCount = 0;
    // Lines that export the search path.
    qint64 pathExportCount = 0;

    static void fields(auto& self, auto&& visit)
    {
        visit("filename", self.filename);
        visit("path", self.path);
        visit("size", self.size);
        visit("lastModified", self.lastModified);
        visit("hardcodedPathCount", self.hardcodedPathCount);
        visit("pathExportCount", self.pathExportCount);
    }

    bool operator==(const ShellConfigFile&) const = default;
};

} // namespace zuvo
