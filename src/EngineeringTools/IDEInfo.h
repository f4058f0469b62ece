#pragma once

#include "Platform/Json.h"

#include <QString>
#include <QStringList>

namespace zuvo {

// A code editor or IDE with user data.
struct IDEInfo {
    // "VSCode", "Cursor", "Windsurf", "Xcode", or "JetBrains/" followed by the product folder's
    // name; the migration log recognises the editors by this text.
    QString product;
    QString displayName;
    QString userDataPath;
    // Empty when the folder does not exist or the product has none.
    QString extensionsPath;
    // Installed extensions; empty for JetBrains products and Xcode.
    QStringList extensions;
    // The lengths of the files of its settings folder.
    quint64 userDataSizeBytes = 0;

    const QString& id() const { return product; }

    static void fields(auto& self, auto&& visit)
    {
        visit("product", self.product);
        visit("displayName", self.displayName);
        visit("userDataPath", self.userDataPath);
        visit("extensionsPath", self.extensionsPath);
        visit("extensions", self.extensions);
        visit("userDataSizeBytes", self.userDataSizeBytes);
    }

    bool operator==(const IDEInfo&) const = default;
};

} // namespace zuvo
