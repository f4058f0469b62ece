#pragma once

#include "Platform/Json.h"
#include "PrefRestore/StagedPrefEntry.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace zuvo {

// One application's held-back preference files, as recorded in its bundle.json.
struct StagedPrefBundle {
    // The bundle key, which is also the name of the bundle's folder.
    QString id;
    QString displayName;
    // Application identifiers whose appearance applies the bundle.
    QStringList triggers;
    // In the order in which the files were staged.
    QList<StagedPrefEntry> entries;
    QDateTime stagedAt;
    QDateTime expiresAt;
    bool originatedFromMDM = false;

    static void fields(auto& self, auto&& visit)
    {
        visit("id", self.id);
        visit("displayName", self.displayName);
        visit("triggers", self.triggers);
        visit("entries", self.entries);
        visit("stagedAt", self.stagedAt);
        visit("expiresAt", self.expiresAt);
        visit("originatedFromMDM", self.originatedFromMDM);
    }

    bool operator==(const StagedPrefBundle&) const = default;
};

} // namespace zuvo
