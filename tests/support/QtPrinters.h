#pragma once

#include <QByteArray>
#include <QString>

#include <ostream>

// Readable gtest output for Qt strings (and lists of them), found by argument-dependent lookup.
inline void PrintTo(const QString& value, std::ostream* out)
{
    *out << '"' << value.toStdString() << '"';
}

inline void PrintTo(const QByteArray& value, std::ostream* out)
{
    *out << "QByteArray(" << value.size() << " bytes)";
}
