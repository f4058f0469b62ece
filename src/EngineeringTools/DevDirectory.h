#pragma once

#include "EngineeringTools/GitRepo.h"
#include "Platform/Json.h"

#include <QList>
#include <QString>

namespace zuvo {

// A development folder in the home folder with the repositories found inside it.
struct DevDirectory {
    QString name;
    // "~/" followed by the name.
    QString path;
    // The lengths of the files below it that move, hidden ones included.
    quint64 totalSize = 0;
    // The files below it that move.
    qint64 fileCount = 0;
    // Always the number of elements of gitRepos.
    qint64 gitRepoCount = 0;
    QList<GitRepo> gitRepos;

    const QString& id() const { return path; }

    static void fields(auto& self, auto&& visit)
    {
        visit("name", self.name);
        visit("path", self.path);
        visit("totalSize", self.totalSize);
        visit("fileCount", self.fileCount);
        visit("gitRepoCount", self.gitRepoCount);
        visit("gitRepos", self.gitRepos);
    }

    bool operator==(const DevDirectory&) const = default;
};

} // namespace zuvo
