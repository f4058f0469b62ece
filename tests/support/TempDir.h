#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace zuvo::test {

// A folder of the test's own, removed with everything in it when the test ends, also what lies
// deeper than the system's path limit.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const QString& path() const { return m_path; }
    // The absolute path of `relative` inside the folder.
    QString file(const QString& relative) const;
    // Writes a file, making its parent folders; returns its absolute path.
    QString write(const QString& relative, const QByteArray& content, unsigned mode = 0644) const;
    QByteArray read(const QString& relative) const;
    QString mkdir(const QString& relative, unsigned mode = 0755) const;
    // Writes an empty file below the folder `relative` whose path is longer than the system
    // allows, made one folder at a time; returns the path of the first folder made for it.
    QString writeTooDeep(const QString& relative) const;

private:
    QTemporaryDir m_dir;
    QString m_path;
};

} // namespace zuvo::test
