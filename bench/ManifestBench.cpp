// Times the two ends of a large transfer manifest, each in a process of its own so that its
// peak memory is its own:
//
//   zuvo_bench_manifest source FILE [ITEMS]   builds a manifest of ITEMS files (1,000,000 by
//                                             default) as a home folder's listing gives them,
//                                             encodes it as it travels and writes it to FILE
//   zuvo_bench_manifest destination FILE      reads FILE and decodes it as the destination does
//
// One line of JSON on standard output gives the seconds of each step and the size of the text.

#include "Transfer/Model/TransferManifest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

namespace {

using zuvo::TransferManifest;

constexpr qsizetype kDefaultItems = 1'000'000;

double seconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// Paths and sizes in the shape of a home folder: documents, photos and projects, nested.
TransferManifest build(qsizetype count)
{
    static const char* const areas[] = {"Documents/Work", "Pictures/Photos Library/2023", "Projects/zuvo/src",
                                        "Music/Albums", "Desktop/To sort"};
    TransferManifest manifest;
    manifest.transferID = QStringLiteral("6F1C0B7E-1A2B-4C3D-8E9F-0123456789AB");
    manifest.sourceHostname = QStringLiteral("bench-source");
    manifest.categoryIDs = {QStringLiteral("userFiles")};
    manifest.categoryOrder = manifest.categoryIDs;
    manifest.createdAt = QDateTime(QDate(2026, 1, 5), QTime(12, 0), Qt::UTC);
    const QString category = manifest.categoryIDs.first();
    for (qsizetype i = 0; i < count; ++i) {
        TransferManifest::FileItem item;
        const QString tail = QStringLiteral("%1/folder %2/item-%3 (copy).txt")
                                 .arg(QLatin1String(areas[i % 5]))
                                 .arg(i / 1000)
                                 .arg(i, 7, 10, QLatin1Char('0'));
        item.relativePath = QStringLiteral("~/") + tail;
        item.absolutePath = QStringLiteral("/home/bench-user/") + tail;
        item.size = quint64((i * 7919) % 5'000'000);
        item.categoryID = category;
        item.mode = 0644;
        item.sourceModified = QDateTime::fromSecsSinceEpoch(1'700'000'000 + i, Qt::UTC);
        manifest.totalSize += item.size;
        manifest.appendItem(std::move(item));
    }
    return manifest;
}

int runSource(const QString& path, qsizetype count)
{
    QElapsedTimer timer;
    timer.start();
    const TransferManifest manifest = build(count);
    const double built = seconds(timer);
    timer.restart();
    const QByteArray text = manifest.encodedCompact();
    const double encoded = seconds(timer);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(text) != text.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 2;
    }
    std::printf("{\"items\": %lld, \"bytes\": %lld, \"build\": %.3f, \"encode\": %.3f}\n", qlonglong(count),
                qlonglong(text.size()), built, encoded);
    return 0;
}

int runDestination(const QString& path)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return 2;
    }
    const QByteArray text = in.readAll();
    QElapsedTimer timer;
    timer.start();
    const TransferManifest manifest = TransferManifest::decodedFromPeer(text);
    const double decoded = seconds(timer);
    std::printf("{\"items\": %lld, \"bytes\": %lld, \"decode\": %.3f}\n", qlonglong(manifest.itemCount()),
                qlonglong(text.size()), decoded);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() >= 3 && arguments.at(1) == QLatin1String("source"))
        return runSource(arguments.at(2), arguments.size() > 3 ? arguments.at(3).toLongLong() : kDefaultItems);
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("destination"))
        return runDestination(arguments.at(2));
    std::fprintf(stderr, "usage: zuvo_bench_manifest source FILE [ITEMS] | destination FILE\n");
    return 2;
}
