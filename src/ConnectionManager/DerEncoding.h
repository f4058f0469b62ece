#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <initializer_list>

// The few DER elements the self-signed certificate is made of.
namespace zuvo::der {

// A length below 128 is one byte, up to 255 is 0x81 and one byte, up to 65,535 is 0x82 and two
// bytes; a certificate never needs more, and longer contents throw std::length_error.
QByteArray length(std::size_t count);

// Tag byte, length, contents.
QByteArray tag(std::uint8_t tagByte, QByteArrayView contents);

QByteArray sequence(QByteArrayView contents);

// INTEGER of the given big-endian bytes, with 0x00 in front when the top bit is set.
QByteArray integer(QByteArrayView bigEndian);

// OBJECT IDENTIFIER from its arcs; fewer than two arcs give an empty one.
QByteArray objectIdentifier(std::initializer_list<std::uint64_t> arcs);

// The Name of commonName and organizationName, each a UTF8String.
QByteArray name(const QString& commonName, const QString& organization);

// UTCTime "yyMMddHHmmssZ" in UTC, fractions of a second dropped.
QByteArray utcTime(const QDateTime& time);

// SubjectPublicKeyInfo of a P-256 key from its 65-byte uncompressed point.
QByteArray subjectPublicKeyInfo(QByteArrayView point);

} // namespace zuvo::der
