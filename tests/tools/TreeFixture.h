#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace zuvo::test {

// A generated tree of files to move, and the comparison of two trees, for end-to-end tests.
class TreeFixture {
public:
    static constexpr qint64 kMiB = 1'048'576;

    struct Layout {
        // Files besides the special ones below.
        int ordinaryFiles = 3'000;
        // The size of the one large file, "m/big.bin".
        qint64 largeFileSize = 200 * kMiB;
        quint64 seed = 1;
    };

    // Writes the tree below `root`: nested folders of small files of many sizes, empty files,
    // files of 1 MiB − 1, 1 MiB and 1 MiB + 1 bytes, a large file, a sparse file, names with
    // spaces and non-ASCII characters, and the modes 0600, 0644, 0700 and 0755. Returns the
    // relative paths of its files.
    static QStringList generate(const QString& root, const Layout& layout);

    // Deterministic bytes for a file.
    static QByteArray content(qint64 size, quint64 seed);

    // The relative paths of the regular files below `root`, sorted.
    static QStringList files(const QString& root);

    // How each file of `source` differs in `destination` (missing, not a file, modification
    // time, size, bytes, permission bits), one line per difference; empty when every file
    // arrived as it is.
    static QStringList compare(const QString& source, const QString& destination);

    // Path → content and mode of every file below `root`, to check later that none was lost.
    struct Snapshot {
        QByteArray content;
        unsigned mode = 0;
    };
    static QMap<QString, Snapshot> snapshot(const QString& root);
};

} // namespace zuvo::test
