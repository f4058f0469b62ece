/*
 * Builds test trees of files on disk and checks them afterwards. generate writes ordinary files,
 * awkward names, sizes around 1 MiB, a large file written in pieces and a sparse file. All their
 * bytes come from content, so the same seed gives the same tree again. files turns a tree into
 * sorted relative paths. compare and snapshot both walk that list: compare looks up each source
 * path under the destination, and snapshot records each file's bytes and mode.
 */
#include "tools/TreeFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo::test {

namespace {

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

void writeFile(const QString& path, const QByteArray& bytes, unsigned mode)
{
    // Creates the parent folder first. Callers always pass root + '/' + relative, so the path has
    // a '/'.
    QDir().mkpath(path.left(path.lastIndexOf('/')));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
    file.close();
    ::chmod(encoded(path).constData(), mode);
}

// A large file written piece by piece, so the whole never sits in memory.
void writeLargeFile(const QString& path, qint64 size, quint64 seed)
{
    QDir().mkpath(path.left(path.lastIndexOf('/')));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    constexpr qint64 piece = 8 * TreeFixture::kMiB;
    for (qint64 offset = 0; offset < size; offset += piece) {
        // Each piece is seeded with seed plus its offset, so the pieces differ. For a 20 MiB file
        // the pieces are 8, 8 and 4 MiB, and the second uses seed + 8388608.
        const QByteArray bytes = TreeFixture::content(std::min(piece, size - offset), seed + quint64(offset));
        if (file.write(bytes) != bytes.size())
            throw std::runtime_error("cannot write " + path.toStdString());
    }
}

// Holes with a little data between them.
void writeSparseFile(const QString& path, qint64 size)
{
    QDir().mkpath(path.left(path.lastIndexOf('/')));
    const int fd = ::open(encoded(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // ftruncate sets the length without writing data, which leaves holes. For 16 MiB, the 5000
    // bytes land at 5 MiB + 123 and "the end" starts at 16777209.
    if (fd < 0 || ::ftruncate(fd, size) != 0)
        throw std::runtime_error("cannot write " + path.toStdString());
    const QByteArray middle = TreeFixture::content(5000, 77);
    const QByteArray tail = "the end";
    ::pwrite(fd, middle.constData(), size_t(middle.size()), 5 * TreeFixture::kMiB + 123);
    ::pwrite(fd, tail.constData(), size_t(tail.size()), size - tail.size());
    ::close(fd);
}

unsigned modeOf(const QString& path)
{
    struct stat info {};
    // lstat does not follow a symlink; a failed call gives mode 0.
    if (::lstat(encoded(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

QByteArray TreeFixture::content(qint64 size, quint64 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // Each full 8-byte word comes from shifting and xoring the state, then multiplying it. The 1
    // to 7 leftover bytes are seed + index. For size 17 there are two words, and byte 16 is
    // char(seed + 16).
    quint64 state = seed * 0x9E3779B97F4A7C15ull + 1;
    qint64 i = 0;
    for (; i + 8 <= size; i += 8) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        const quint64 value = state * 0x2545F4914F6CDD1Dull;
        std::memcpy(bytes.data() + i, &value, 8);
    }
    for (; i < size; ++i)
        bytes[i] = char(seed + quint64(i));
    return bytes;
}

QStringList TreeFixture::generate(const QString& root, const Layout& layout)
{
    QStringList written;
    const auto put = [&](const QString& relative, const QByteArray& bytes, unsigned mode) {
        writeFile(root + '/' + relative, bytes, mode);
        written.append(relative);
    };
    static const unsigned modes[] = {0644, 0600, 0755, 0700};
    // Sizes from empty to a few hundred KiB, most of them small, as in a home folder.
    static const qint64 sizes[] = {0, 1, 17, 300, 1'000, 4'096, 4'097, 12'345, 65'536, 200'000};
    // Index i picks its folder, size and mode. For i = 3 the file is "d/level 3/deeper/still/file
    // 3.dat", with 300 bytes and mode 0700.
    for (int i = 0; i < layout.ordinaryFiles; ++i) {
        const QString folder = QStringLiteral("%1/level %2/%3")
                                   .arg(QChar('a' + (i % 26)))
                                   .arg(i % 7)
                                   .arg(i % 3 == 0 ? QStringLiteral("deeper/still") : QStringLiteral("x"));
        const QString name = QStringLiteral("file %1.dat").arg(i);
        put(folder + '/' + name, content(sizes[i % 10], layout.seed + quint64(i)), modes[i % 4]);
    }
    put("names/Résumé final.txt", "naïve café", 0644);
    put("names/日本語 ファイル.txt", "こんにちは", 0600);
    put("names/space at end ", "x", 0644);
    put("names/.hidden", "hidden", 0600);
    put("sizes/empty", {}, 0644);
    // Sizes one byte below, at and above 1 MiB catch off-by-one errors at chunk edges.
    put("sizes/one below", content(kMiB - 1, 11), 0644);
    put("sizes/exactly", content(kMiB, 12), 0755);
    put("sizes/one above", content(kMiB + 1, 13), 0700);
    put("sizes/three and a bit", content(3 * kMiB + 7, 14), 0600);

    // The large and sparse files bypass put, so they get no chmod and are added to the list by
    // hand.
    writeLargeFile(root + "/m/big.bin", layout.largeFileSize, layout.seed + 1000);
    written.append("m/big.bin");
    writeSparseFile(root + "/sparse/disk.img", 16 * kMiB);
    written.append("sparse/disk.img");
    return written;
}

QStringList TreeFixture::files(const QString& root)
{
    QStringList out;
    // Hidden makes the walk include "names/.hidden". mid(root.size() + 1) expects root without a
    // trailing '/'.
    QDirIterator walk(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        out.append(path.mid(root.size() + 1));
    }
    out.sort();
    return out;
}

QStringList TreeFixture::compare(const QString& source, const QString& destination)
{
    QStringList differences;
    for (const QString& relative : files(source)) {
        const QString from = source + '/' + relative;
        const QString to = destination + '/' + relative;
        struct stat info {};
        // lstat on the destination means a symlink there is reported as "not a file".
        if (::lstat(encoded(to).constData(), &info) != 0) {
            differences.append(relative + ": missing");
            continue;
        }
        if (!S_ISREG(info.st_mode)) {
            differences.append(relative + ": not a file");
            continue;
        }
        struct stat original {};
        ::lstat(encoded(from).constData(), &original);
        // Times travel in whole seconds.
        if (info.st_mtim.tv_sec != original.st_mtim.tv_sec)
            differences.append(relative + ": modification time differs");
        // Only the 0777 bits are compared, so setuid, setgid and sticky bits are ignored.
        if ((info.st_mode & 0777) != (modeOf(from) & 0777))
            differences.append(QStringLiteral("%1: mode %2, expected %3")
                                   .arg(relative)
                                   .arg(info.st_mode & 0777, 0, 8)
                                   .arg(modeOf(from) & 0777, 0, 8));
        QFile a(from);
        QFile b(to);
        // A file that cannot be opened on either side is also reported as "size differs".
        if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.size() != b.size()) {
            differences.append(relative + ": size differs");
            continue;
        }
        while (!a.atEnd()) {
            // Both files are read in matching 4 MiB chunks, which the equal sizes keep aligned.
            // Only the first differing chunk is reported.
            if (a.read(4 * kMiB) != b.read(4 * kMiB)) {
                differences.append(relative + ": content differs");
                break;
            }
        }
    }
    return differences;
}

QMap<QString, TreeFixture::Snapshot> TreeFixture::snapshot(const QString& root)
{
    QMap<QString, Snapshot> out;
    for (const QString& relative : files(root))
        out.insert(relative, {readAll(root + '/' + relative), modeOf(root + '/' + relative)});
    return out;
}

} // namespace zuvo::test
