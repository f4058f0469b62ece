#pragma once

#include "Transfer/Destination/ReceivedFileSink.h"

namespace zuvo {

// A received file for another account, written through the privileged helper as that account,
// so that it is the account's from its first byte: the helper makes the temporary file with the
// first chunk, writes every later one at its offset, and sets the mode and time and renames
// the file in place. Each chunk is answered once the helper wrote it; what the helper refuses
// is the file's problem, with the helper's words.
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
    // A mode or time the helper cannot set leaves the file as it was written.
    QCoro::Task<std::optional<QString>> place(quint16 mode, std::optional<QDateTime> modified) override;
    // The file is the account's: the helper removes it.
    QCoro::Task<> discard() override;

private:
    // What one read through the helper asks for.
    static constexpr quint64 kReadSize = 4 * 1024 * 1024;

    QCoro::Task<std::optional<QString>> hashEarlierPart();
    QCoro::Task<std::optional<QString>> write(quint64 offset, QByteArray bytes) override;

    const QString m_owner;
};

} // namespace zuvo
