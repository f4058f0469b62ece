#pragma once

#include "Platform/Json.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace zuvo {

// The applications an organisation announces it will install on the destination.
struct MDMAppManifest {
    struct IncomingApp {
        QString bundleID;
        std::optional<QString> displayName;
        std::optional<QDateTime> expectedAt;

        static void fields(auto& self, auto&& visit)
        {
            visit("bundleID", self.bundleID);
            visit("displayName", self.displayName);
            visit("expectedAt", self.expectedAt);
        }

        bool operator==(const IncomingApp&) const = default;
    };

    QList<IncomingApp> apps;

    static void fields(auto& self, auto&& visit)
    {
        visit("apps", self.apps);
    }

    bool operator==(const MDMAppManifest&) const = default;

    // The document of a JSON text, or nothing when it does not decode; one bad element rejects
    // the whole document.
    static std::optional<MDMAppManifest> decoded(const QString& json);
    static std::optional<MDMAppManifest> decoded(const QByteArray& utf8);
};

} // namespace zuvo
