#pragma once

#include "Transfer/Model/ResumeState.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zuvo {

// The text of a checkpoint as it grows, the same as ResumeState::encoded() gives: the records
// that gain an entry with every file (the completed files, their stamps, the hashes of those
// answered by the bytes received and of those placed since the last flush) are coded an entry at
// a time, once, as they are told, and kept joined: an entry that comes after all the others in
// the text's order is added to the joined text, any other change joins the record again at the
// next save. The rest of the record stays small and is coded whole. A home of many files is then
// not coded again at every save. Its owner tells it every change of those records (reset() for
// any change but the ones below).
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
    // addCompletedFile() and the three above for one file, its path coded once.
    void completed(const QString& path, const std::optional<QString>& receivedHash,
                   const std::optional<QString>& sentAs, const std::optional<QString>& placedHash);

    // The text of `state`, whose growing records are as told.
    QByteArray of(const ResumeState& state) const;

private:
    // The members of an object by their key's UTF-8 text (the order of the text), each as its
    // line of text, and those lines joined: all of them but the ones added since among them
    // (`added`), which the next text takes in; all anew once one changed or went (`stale`).
    struct Members {
        using Lines = std::map<std::string, QByteArray>;
        Lines lines;
        mutable QByteArray joined;
        mutable std::vector<Lines::const_iterator> added;
        mutable bool stale = false;

        void set(const QByteArray& key, const std::optional<QString>& value);
        void clear();
        // Takes the lines added or changed into `joined`.
        void join() const;
        void appendTo(QByteArray& text) const;
    };

    void addCompletedUtf8(const QByteArray& path);

    // The completed files' lines, each after a line break and followed by a comma.
    QByteArray m_completedFiles;
    Members m_receivedHashes;
    Members m_sentAs;
    Members m_placedHashes;
};

} // namespace zuvo
