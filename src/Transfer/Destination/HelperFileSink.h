#pragma once

#include "Transfer/Destination/ReceivedFileSink.h"

namespace zuvo {

// A received file for another account, written through the privileged helper as that account,
// so that it is the account's from its first byte: the helper makes the temporary file with the
// first chunk, writes every later one at its offset, and sets the mode and time and moves the
// file to its place, where nothing is unless it is to replace what is there. Each chunk is
// answered once the helper wrote it; what the helper refuses is the file's problem, with the
// helper's words.
class HelperFileSink final : public ReceivedFileSink {
public:
    // A new file for `target`, written as the account `files` writes for.
    HelperFileSink(ReceivedFiles& files, QString target);
    // The file an earlier run left in `temporary`, which the helper cut to the `length` bytes
    // that count.
    HelperFileSink(ReceivedFiles& files, QString target, QString temporary, quint64 length);

    // Names the temporary file and writes it down; the helper makes it with the first write.
    // An earlier run's file is read back through the helper instead and hashed, as the file's
    // first bytes.
    QCoro::Task<std::optional<QString>> open() override;
    // As a file written here, one whose mode or time the helper cannot set is not put in place.
    QCoro::Task<Placing> place(quint16 mode, std::optional<QDateTime> modified, bool replacing,
                               std::optional<QString> sameAs) override;
    // The file is the account's: the helper removes it.
    QCoro::Task<> discard() override;
    QCoro::Task<std::optional<QString>> giveStamp(quint16 mode, std::optional<QDateTime> modified) override;

    // Another account's file, which this program may not read.
    bool landsOutOfReach() const override { return true; }
    void rewriteBeforePlacing(const QString& relativePath, const QList<PathRewriteRule>& rules) override;
    std::optional<ContentRewrite::Result> rewriteOutcome() const override { return m_rewriteOutcome; }

private:
    // What one read through the helper asks for.
    static constexpr quint64 kReadSize = 4 * 1024 * 1024;
    // What one write through the helper carries at most.
    static constexpr qsizetype kWriteSize = 1024 * 1024;

    QCoro::Task<std::optional<QString>> hashEarlierPart();
    QCoro::Task<std::optional<QString>> write(quint64 offset, QByteArray bytes) override;
    // The bytes passing, to the search for the old home, in order.
    void search(const QByteArray& bytes);
    // Rewrites the temporary file as its form allows; the problem when it was changed and can
    // be neither rewritten nor given back what it held.
    QCoro::Task<std::optional<QString>> rewrite();
    // The whole file, read back; the helper's words when it cannot be.
    QCoro::Task<std::pair<std::optional<QByteArray>, QString>> readBack();
    // Makes `bytes` the file's whole content; the helper's words when it could not.
    QCoro::Task<std::optional<QString>> replaceContent(QByteArray bytes, quint64 held);
    // What the file put at its target is, as the helper tells it; nothing when it cannot.
    QCoro::Task<std::optional<DiskState>> placedState();

    const QString m_owner;
    struct Rewrite {
        QString relativePath;
        QList<PathRewriteRule> rules;
        std::shared_ptr<ContentRewrite::Search> search;
        // The search's last piece, on the hash worker.
        QFuture<void> searching;
    };
    std::optional<Rewrite> m_rewrite;
    // Rewritten, and given its mode and time: what is left to place it is its move.
    bool m_finished = false;
    std::optional<ContentRewrite::Result> m_rewriteOutcome;
    // What the file holds once rewritten, when the rewrite changed it: its length and SHA-256.
    std::optional<std::pair<quint64, QString>> m_rewritten;
};

} // namespace zuvo
