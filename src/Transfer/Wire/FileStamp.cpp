#include "Transfer/Wire/FileStamp.h"

#include <QFile>
#include <QList>
#include <QStringView>

#include <algorithm>

namespace zuvo {

QString FileStamp::text(const DiskState& state)
{
    return QStringLiteral("%1:%2.%3:%4:%5")
        .arg(state.size)
        .arg(state.modifiedSeconds)
        .arg(state.modifiedNanoseconds, 9, 10, QLatin1Char('0'))
        .arg(state.device)
        .arg(state.inode);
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
