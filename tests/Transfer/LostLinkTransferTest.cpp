// The link between a source engine and a destination engine in one process goes mid-way: each
// side ends with its own figures, and they are the same figures.
#include "Transfer/Model/ResumeState.h"
#include "Transfer/ScriptedSource.h"
#include "Transfer/TransferEngine.h"
#include "Transfer/TwoEngines.h"

#include "support/FakeClock.h"
#include "support/MemoryConnection.h"
#include "support/QtPrinters.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QDir>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

// A side's figures as its screen and log show them after a lost link, by category too.
QStringList figuresOf(const TransferProgress& progress)
{
    const TransferAccount account = progress.ownAccount();
    QStringList figures{QStringLiteral("%1 bytes, %2 files, %3 kept, %4 failed")
                            .arg(account.bytesTransferred)
                            .arg(account.filesCompleted)
                            .arg(account.filesSkipped)
                            .arg(account.filesFailed)};
    for (const TransferAccount::CategoryFigures& category :
         account.entries.value_or(TransferAccount::Entries()).categories) {
        figures.append(QStringLiteral("%1: %2 bytes, %3 files")
                           .arg(category.categoryID)
                           .arg(category.bytesTransferred)
                           .arg(category.filesCompleted));
    }
    return figures;
}

class LostLinkTransfer : public test::TwoEngines {
protected:
    static constexpr quint64 kChunk = TransferEngine::kChunkSize;

    LostLinkTransfer()
        : TwoEngines("7A1D3C5E-0000-4000-8000-00000000C07D")
    {
    }

    // Runs a transfer of `items` between two new engines, the destination keeping the files it
    // has. The link goes as the destination took the first chunk of `cutIn`, before it answered,
    // or once the source heard that chunk acknowledged; it stays without `cutIn`.
    void transferCut(const QList<TransferManifest::FileItem>& items, const QString& cutIn, bool answered)
    {
        const std::shared_ptr<test::MemoryConnection> destinationEnd = connectEngines();
        destination->setConflictPolicy(ConflictPolicy::skip);
        source->prepare(test::manifestOf(transferID(), QStringLiteral("old-laptop"), sourceClock.now(), items));

        bool cut = false;
        TransferEngine* watched = answered ? source.get() : destination.get();
        if (!cutIn.isEmpty()) {
            QObject::connect(watched, &TransferEngine::progressUpdated, watched, [&, end = destinationEnd] {
                const TransferProgress& progress = watched->progress();
                if (cut || progress.currentFilePath() != cutIn
                    || (answered && progress.currentFileBytesTransferred() == 0))
                    return;
                cut = true;
                end->disconnect();
            });
        }
        QCoro::Task<> receiving = destination->receiveTransfer();
        ASSERT_TRUE(test::run(source->startTransfer()));
        ASSERT_TRUE(test::run(std::move(receiving)));
        ASSERT_TRUE(cut || cutIn.isEmpty());
    }
};

// The destination keeps its own copies of two files, one larger than a chunk, then takes a small
// file and the first chunk of a large one; the link goes before that chunk's answer left, or
// after the source heard it. Both sides count the same: what the destination took and answered,
// and nothing of the files it kept, though the source sent a chunk of one; so does the run that
// goes on from there.
TEST_F(LostLinkTransfer, BothSidesCountWhatTheDestinationTookAndAnsweredAndNothingOfTheFilesItKept)
{
    for (const bool answered : {false, true}) {
        SCOPED_TRACE(answered ? "cut once the answer arrived" : "cut before the answer left");
        QDir(home.path()).removeRecursively();
        QDir(ResumeState::transfersDirectory()).removeRecursively();
        home.write("Documents/own.bin", "the new computer's own");
        home.write("Documents/own.txt", "the new computer's own");
        const QList<TransferManifest::FileItem> items{
            file("Documents/own.bin", QByteArray(qsizetype(kChunk + kChunk / 2), 'o')),
            file("Documents/own.txt", "the old computer's"), file("Documents/new.txt", "moved"),
            file("Videos/big.bin", QByteArray(qsizetype(3 * kChunk), 'b'))};
        transferCut(items, QStringLiteral("~/Videos/big.bin"), answered);

        for (const TransferEngine* engine : {source.get(), destination.get()}) {
            EXPECT_TRUE(engine->progress().error());
            EXPECT_TRUE(engine->progress().isResumable());
        }
        EXPECT_EQ(home.read("Documents/own.bin"), "the new computer's own");
        const QStringList received = figuresOf(destination->progress());
        EXPECT_EQ(received.first(),
                  QStringLiteral("%1 bytes, 1 files, 2 kept, 0 failed").arg(answered ? 5 + kChunk : 5));
        EXPECT_EQ(figuresOf(source->progress()), received);

        // The next run goes on from what arrived, and both count it with the checkpoint alike.
        transferCut(items, QString(), false);
        EXPECT_TRUE(destination->progress().isComplete());
        EXPECT_EQ(figuresOf(destination->progress()).first(),
                  QStringLiteral("%1 bytes, 2 files, 2 kept, 0 failed").arg(5 + 3 * kChunk));
        EXPECT_EQ(figuresOf(source->progress()), figuresOf(destination->progress()));
    }
}

} // namespace
} // namespace zuvo
