/*
 * Turns a file's disk state into the stamp text "size:seconds.nanoseconds:device:inode", reads it
 * back, and reads that state from the disk. parse() checks every field with a digit reader that
 * rejects out-of-range values instead of wrapping them.
 */
#include "Transfer/Wire/FileStamp.h"

#include <QFile>
#include <QStringView>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace zuvo {

QString FileStamp::text(const DiskState& state)
{
    // size:seconds.nanoseconds:device:inode, the nanoseconds in nine digits. Put together
    // directly: a stamp is made for every file sent.
    char text[5 * 21 + 4];
    // Example: size 42, 7 seconds and 5 nanoseconds, device 3 and inode 99 give
    // "42:7.000000005:3:99".
    const int length = std::snprintf(text, sizeof text, "%lld:%lld.%09lld:%llu:%llu", static_cast<long long>(state.size),
                                     static_cast<long long>(state.modifiedSeconds),
                                     static_cast<long long>(state.modifiedNanoseconds),
                                     static_cast<unsigned long long>(state.device),
                                     static_cast<unsigned long long>(state.inode));
    // snprintf returns the length it would have written. The clamp keeps the copy inside the
    // buffer, and a negative result gives an empty text.
    return QString::fromLatin1(text, std::clamp(length, 0, int(sizeof text) - 1));
}

namespace {

// The number a field of 1 to `maxDigits` ASCII digits stands for, when it is at most `limit`.
// Read here rather than by the locale's parser: a stamp comes with every file received.
std::optional<quint64> numberOf(QStringView field, qsizetype maxDigits, quint64 limit)
{
    if (field.isEmpty() || field.size() > maxDigits)
        return std::nullopt;
    quint64 number = 0;
    for (const QChar c : field) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const quint64 digit = quint64(c.unicode() - u'0');
        // This rejects before multiplying can pass `limit`. With a limit of 255 and 25 read so
        // far, digit 6 fails because 25 > (255-6)/10 = 24, while digit 5 passes because 25 > 25 is
        // false, giving 255.
        if (number > (limit - digit) / 10)
            return std::nullopt;
        number = number * 10 + digit;
    }
    return number;
}

} // namespace

std::optional<DiskState> FileStamp::parse(const QString& text)
{
    // size:seconds.nanoseconds:device:inode, each field checked whole as it is read.
    const QStringView stamp(text);
    const qsizetype first = stamp.indexOf(QLatin1Char(':'));
    const qsizetype second = first < 0 ? -1 : stamp.indexOf(QLatin1Char(':'), first + 1);
    const qsizetype third = second < 0 ? -1 : stamp.indexOf(QLatin1Char(':'), second + 1);
    // Exactly three colons are needed: with fewer, `third` is -1, and a fourth anywhere rejects
    // the text.
    if (third < 0 || stamp.indexOf(QLatin1Char(':'), third + 1) >= 0)
        return std::nullopt;
    const QStringView time = stamp.sliced(first + 1, second - first - 1);
    const qsizetype dot = time.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return std::nullopt;
    QStringView seconds = time.left(dot);
    // Only the seconds may carry a minus sign; a lone "-" leaves an empty field, which numberOf()
    // rejects.
    const bool before = seconds.startsWith(QLatin1Char('-'));
    if (before)
        seconds = seconds.mid(1);
    constexpr quint64 kLargest = quint64(std::numeric_limits<qint64>::max());
    const std::optional<quint64> size = numberOf(stamp.left(first), 19, kLargest);
    // A negative time may reach 2^63 so that the smallest qint64 parses. "-9223372036854775808"
    // gives 2^63, and 0 - 2^63 wraps to the same bits, which convert to the minimum.
    const std::optional<quint64> whole = numberOf(seconds, 19, before ? kLargest + 1 : kLargest);
    const QStringView fraction = time.mid(dot + 1);
    // Nanoseconds need exactly nine digits, as text() writes them, so they range from 0 to
    // 999999999.
    const std::optional<quint64> nanoseconds = fraction.size() == 9 ? numberOf(fraction, 9, kLargest) : std::nullopt;
    // Device and inode take the full unsigned 64-bit range, while size and seconds must fit a
    // qint64.
    const std::optional<quint64> device = numberOf(stamp.sliced(second + 1, third - second - 1), 20, ~quint64(0));
    const std::optional<quint64> inode = numberOf(stamp.mid(third + 1), 20, ~quint64(0));
    if (!size || !whole || !nanoseconds || !device || !inode)
        return std::nullopt;
    DiskState state;
    state.size = qint64(*size);
    state.modifiedSeconds = before ? qint64(0 - *whole) : qint64(*whole);
    state.modifiedNanoseconds = qint64(*nanoseconds);
    state.device = *device;
    state.inode = *inode;
    return state;
}

std::optional<DiskState> FileStamp::of(const QString& path)
{
    struct stat status {};
    // lstat does not follow a link. A failed lstat, or anything other than a regular file, gives
    // nothing.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return DiskState::of(status);
}

} // namespace zuvo
