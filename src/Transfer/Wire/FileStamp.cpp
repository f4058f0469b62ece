#include "Transfer/Wire/FileStamp.h"

#include <QFile>
#include <QList>
#include <QStringView>

#include <algorithm>
#include <cstdio>

namespace zuvo {

QString FileStamp::text(const DiskState& state)
{
    // size:seconds.nanoseconds:device:inode, the nanoseconds in nine digits. Put together
    // directly: a stamp is made for every file sent.
    char text[5 * 21 + 4];
    const int length = std::snprintf(text, sizeof text, "%lld:%lld.%09lld:%llu:%llu", static_cast<long long>(state.size),
                                     static_cast<long long>(state.modifiedSeconds),
                                     static_cast<long long>(state.modifiedNanoseconds),
                                     static_cast<unsigned long long>(state.device),
                                     static_cast<unsigned long long>(state.inode));
    return QString::fromLatin1(text, std::clamp(length, 0, int(sizeof text) - 1));
}

namespace {

// A field of 1 to `maxDigits` ASCII digits, after a "-" when `signedField`.
bool isDigitField(QStringView field, qsizetype maxDigits, bool signedField = false)
{
    if (signedField && field.startsWith(QLatin1Char('-')))
        field = field.mid(1);
    if (field.isEmpty() || field.size() > maxDigits)
        return false;
    return std::all_of(field.begin(), field.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

} // namespace

std::optional<DiskState> FileStamp::parse(const QString& text)
{
    // size:seconds.nanoseconds:device:inode, each field checked whole before it is read.
    const QList<QStringView> fields = QStringView(text).split(QLatin1Char(':'));
    if (fields.size() != 4)
        return std::nullopt;
    const qsizetype dot = fields[1].indexOf(QLatin1Char('.'));
    if (dot < 0)
        return std::nullopt;
    const QStringView seconds = fields[1].left(dot);
    const QStringView nanoseconds = fields[1].mid(dot + 1);
    if (!isDigitField(fields[0], 19) || !isDigitField(seconds, 19, true) || nanoseconds.size() != 9
        || !isDigitField(nanoseconds, 9) || !isDigitField(fields[2], 20) || !isDigitField(fields[3], 20))
        return std::nullopt;
    bool sized = false;
    bool timed = false;
    bool placed = false;
    bool numbered = false;
    DiskState state;
    state.size = fields[0].toLongLong(&sized);
    state.modifiedSeconds = seconds.toLongLong(&timed);
    state.modifiedNanoseconds = nanoseconds.toLongLong();
    state.device = fields[2].toULongLong(&placed);
    state.inode = fields[3].toULongLong(&numbered);
    if (!sized || !timed || !placed || !numbered)
        return std::nullopt;
    return state;
}

std::optional<DiskState> FileStamp::of(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return DiskState::of(status);
}

} // namespace zuvo
