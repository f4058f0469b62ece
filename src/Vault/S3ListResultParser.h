#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace zuvo {

// Reads the XML body of an S3-style version 2 object listing.
class S3ListResultParser {
public:
    struct Entry {
        QString key;
        std::uint64_t size = 0;

        bool operator==(const Entry&) const = default;
    };

    struct Result {
        // The listed objects in document order; each `Contents` element with a key and a valid
        // size gives one, any other is dropped.
        QList<Entry> entries;
        // The token of the next page; absent on the last page.
        std::optional<QString> nextContinuationToken;
        // Why the body is not well-formed XML; what was read before the fault is kept above.
        std::optional<QString> xmlError;
    };

    static Result parse(const QByteArray& body);

    // A size as the listing writes it: surrounding white space allowed, an optional "+", then
    // decimal digits only, within 64 unsigned bits ("-" only before a zero value).
    static std::optional<std::uint64_t> parseSize(const QString& text);

    S3ListResultParser() = delete;
};

} // namespace zuvo
