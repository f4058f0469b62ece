#pragma once

#include "Transfer/Wire/MessageHeader.h"

#include <QByteArray>
#include <QtEndian>

namespace zuvo::test {

// A length prefix of any value, for frames that the writer would never make.
inline QByteArray lengthPrefix(std::uint32_t length)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(length, bytes.data());
    return bytes;
}

// A header whose JSON is exactly `size` bytes long (at least about 80), padded in filePath.
inline MessageHeader headerOfJsonSize(qsizetype size)
{
    MessageHeader h;
    h.type = MessageType::fileSkip;
    h.filePath = QString();
    const qsizetype bare = json::encode(h).size();
    h.filePath = QString(size - bare, u'x');
    return h;
}

} // namespace zuvo::test
