#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace zuvo {

// Reads the XML body of the reply to the start of an S3-style multipart upload.
class S3InitiateMultipartParser {
public:
    struct Result {
        // The text of the last `UploadId` element, exactly as written; absent when the reply
        // has none.
        std::optional<QString> uploadID;
        // Why the body is not well-formed XML; an identifier read before the fault is kept.
        std::optional<QString> xmlError;
    };

    static Result parse(const QByteArray& body);

    S3InitiateMultipartParser() = delete;
};

} // namespace zuvo
