#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace zuvo::test {

// A folder of the test's own, removed with everything in it when the test ends.
class TempDir {
public:
    TempDir();

    const QString& path() const { return m_path; }
    // The absolute path of `relative` inside the folder.
    QString file(const QString& relative) const;
    // Writes a file, making its parent folders; returns its absolute path.
    QString write(const QString& relative, const QByteArray& content, unsigned mode = 0644) const;
    QByteArray read(const QString& relative) const;
    QString mkdir(const QString& relative, unsigned mode = 0755) const;

private:
    QTemporaryDir m_dir;
    QString m_path;
};

} // namespace zuvo::test
