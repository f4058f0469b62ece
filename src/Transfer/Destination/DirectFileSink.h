#pragma once

#include "Transfer/Destination/ReceivedFileSink.h"
#include "Transfer/Destination/ReceivedFiles.h"

#include <deque>

namespace zuvo {

// A received file this process writes itself, on the writer's worker: each chunk is written
// behind its answer, so the source sends on while it lands, and a write that fails is found at
// settle(). Once the last chunk is in, the mode and time are set ahead of the rename that puts
// the file in place.
class DirectFileSink final : public ReceivedFileSink {
public:
    // A new file for `target`.
    DirectFileSink(ReceivedFiles& files, QString target);
    // The file an earlier run left in `temporary`, of which the first `length` bytes count.
    DirectFileSink(ReceivedFiles& files, QString target, QString temporary, quint64 length);

    // Makes the temporary file, or cuts the earlier one to the bytes that count and hashes them.
    QCoro::Task<std::optional<QString>> open() override;
    void whole(quint16 mode, const std::optional<QDateTime>& modified) override;
    QCoro::Task<Placing> place(quint16 mode, std::optional<QDateTime> modified, bool replacing,
                               std::optional<QString> sameAs) override;
    QCoro::Task<> discard() override;
    QCoro::Task<std::optional<QString>> giveStamp(quint16 mode, std::optional<QDateTime> modified) override;
    // Kept to compare what is at the target with: the category's finish rewrites the file.
    void rewriteBeforePlacing(const QString& relativePath, const QList<PathRewriteRule>& rules) override;

private:
    QCoro::Task<std::optional<QString>> write(quint64 offset, QByteArray bytes) override;
    QCoro::Task<std::optional<Failure>> settleWrites(bool all) override;

    // Whether the target holds the file's bytes as the category's finish rewrites them, and
    // they differ from those received.
    QCoro::Task<bool> holdsRewritten();

    // The chunks answered once their hash was right and written behind the answer, whose
    // outcome was not looked at yet, oldest first.
    std::deque<ReceivedFiles::Write> m_unsettled;
    // How the category's finish rewrites the file: the path it was received as, and the rules.
    std::optional<std::pair<QString, QList<PathRewriteRule>>> m_rewrite;
};

} // namespace zuvo
