#pragma once

#include <QString>

#include <optional>

namespace zuvo {

// A folder the user added to the user files, as the category step lists it: its tilde path and,
// once measured, its size.
struct AddedFolder {
    QString path;
    std::optional<quint64> size;

    bool operator==(const AddedFolder&) const = default;
};

} // namespace zuvo
