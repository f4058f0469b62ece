#pragma once

#include "Transfer/Model/ResumeState.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <map>
#include <optional>
#include <string>

namespace zuvo {

// The text of a checkpoint as it grows, the same as ResumeState::encoded() gives: the records
// that gain an entry with every file (the completed files, their stamps, the hashes of those
// answered by the bytes received and of those placed since the last flush) are coded an entry at
// a time, once, as they are told; the text
// joins those pieces with the rest of the record, which stays small and is coded whole. A home of
// many files is then not coded again at every save. Its owner tells it every change of those
// records (reset() for any change but the ones below).
class ResumeStateText {
public:
    // Codes the growing records of `state` anew.
    void reset(const ResumeState& state);
    // `path` was added at the end of the completed files.
    void addCompletedFile(const QString& path);
    // The received hash, the stamp or the placed hash of `path` is `value` now; nothing: it has
    // none.
    void setReceivedHash(const QString& path, const std::optional<QString>& value);
    void setSentAs(const QString& path, const std::optional<QString>& value);
    void setPlacedHash(const QString& path, const std::optional<QString>& value);

    // The text of `state`, whose growing records are as told.
    QByteArray of(const ResumeState& state) const;

private:
    // The members of an object, by their key's UTF-8 text (the order of the text), as their
    // lines of text.
    using Members = std::map<std::string, QByteArray>;

    static void set(Members& members, const QString& key, const std::optional<QString>& value);
    static QByteArray joined(const QList<QByteArray>& lines, char open, char close);
    static QByteArray joined(const Members& members);

    QList<QByteArray> m_completedFiles;
    Members m_receivedHashes;
    Members m_sentAs;
    Members m_placedHashes;
};

} // namespace zuvo
