#pragma once

#include <QString>

#include <optional>

namespace zuvo {

// Text the other computer sent, as this side shows and logs it: cut to a length that fits a
// screen and a log line, and with every character that would hide, break or reorder what a person
// reads (control characters, line and paragraph breaks, direction marks, embeddings and
// overrides, other invisible formatting) shown as its code point, "<U+202E>". A cut text ends in
// "…". What the peer sent is otherwise kept as it was.
class PeerText {
public:
    // The most characters kept of a message or a reason, and of a path or a name.
    static constexpr qsizetype kMaxMessage = 1024;
    static constexpr qsizetype kMaxPath = 4096;

    static QString plain(const QString& text, qsizetype maxLength = kMaxMessage);
    static std::optional<QString> plain(const std::optional<QString>& text, qsizetype maxLength = kMaxMessage);
};

} // namespace zuvo
