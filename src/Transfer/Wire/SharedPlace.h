#pragma once

#include "Platform/Json.h"

#include <QString>

#include <optional>

namespace zuvo {

// A file of a migration whose place on the destination another entry of the same migration
// takes, and the place beside it where the file lands instead: a German desktop's
// ~/Dokumente/x.txt moves into the new computer's ~/Documents, and a leftover ~/Documents/x.txt
// lands beside it as "x (from Documents).txt". The review, both computers' accounts of the
// transfer and their migration logs name it so.
struct SharedPlace {
    // The file as the manifest names it.
    QString relativePath;
    QString categoryID;
    // The place it would share, as a home-relative tilde path on the destination.
    QString place;
    // Where it lands instead, in the same folder.
    QString placedAs;
    // The file that keeps the place, as the manifest names it; absent when a folder does.
    std::optional<QString> keptBy;

    // Its own reading (beside it) asks for these keys and no others.
    static constexpr bool kReadsItsFieldsOnly = true;

    static void fields(auto& self, auto&& visit)
    {
        visit("relativePath", self.relativePath);
        visit("categoryID", self.categoryID);
        visit("place", self.place);
        visit("placedAs", self.placedAs);
        visit("keptBy", self.keptBy);
    }

    bool operator==(const SharedPlace&) const = default;
};

} // namespace zuvo
