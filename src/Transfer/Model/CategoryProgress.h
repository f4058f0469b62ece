/*
 * One category's progress within a transfer, and the text each status is written as. The EnumText
 * specialisation pairs every Status with a name spelled as its enumerator.
 */
#pragma once

#include "Platform/EnumText.h"

#include <QString>

#include <array>
#include <string_view>
#include <utility>

namespace zuvo {

// One category's counters within a transfer's progress. Identified by its category.
struct CategoryProgress {
    enum class Status {
        pending,
        inProgress,
        completed,
        failed,
    };

    QString categoryID;
    // The category's display name.
    QString categoryName;
    quint64 totalBytes = 0;
    quint64 bytesTransferred = 0;
    qint64 totalFiles = 0;
    qint64 filesCompleted = 0;
    Status status = Status::pending;

    // The category identifier is what identifies one entry among a transfer's categories.
    const QString& id() const { return categoryID; }

    // Compares every field, so two entries of the same category differ once any counter or the
    // status changes.
    bool operator==(const CategoryProgress&) const = default;
};

template<>
struct EnumText<CategoryProgress::Status> {
    using Status = CategoryProgress::Status;
    static constexpr std::array values{
        std::pair{Status::pending, std::string_view{"pending"}},
        std::pair{Status::inProgress, std::string_view{"inProgress"}},
        std::pair{Status::completed, std::string_view{"completed"}},
        std::pair{Status::failed, std::string_view{"failed"}},
    };
};

} // namespace zuvo
