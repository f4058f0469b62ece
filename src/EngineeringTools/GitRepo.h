#pragma once

#include "Platform/Json.h"

#include <QHashFunctions>
#include <QString>

#include <cstddef>

namespace zuvo {

// A git repository inside a development folder. Equal, and hashed alike, only when all three
// fields agree: two repositories of one name in different folders are different.
struct GitRepo {
    QString name;
    // Absolute path with the home folder written as "~".
    QString path;
    // The lengths of its files, its history included.
    quint64 sizeBytes = 0;

    const QString& id() const { return path; }

    static void fields(auto& self, auto&& visit)
    {
        visit("name", self.name);
        visit("path", self.path);
        visit("sizeBytes", self.sizeBytes);
    }

    bool operator==(const GitRepo&) const = default;
};

inline size_t qHash(const GitRepo& repo, size_t seed = 0)
{
    return qHashMulti(seed, repo.name, repo.path, repo.sizeBytes);
}

} // namespace zuvo
