#pragma once

#include <QString>

namespace zuvo {

// One top-level folder of the home folder, as the home-folder scanner lists it for the user to
// choose. Its identity is its name.
struct HomeFolder {
    // The folder's name inside the home folder ("Documents").
    QString name;
    // "~/" followed by the name.
    QString path;
    // The home folder's path, "/", then the name.
    QString absolutePath;
    // The bytes of the files the user files would move of it, at scan time.
    quint64 size = 0;
    // One of the usual folders that the scan preselects.
    bool isDefault = false;
    bool isSelected = false;

    const QString& id() const { return name; }

    bool operator==(const HomeFolder&) const = default;
};

} // namespace zuvo
