#include "Transfer/Wire/FileStamp.h"

#include <QFile>
#include <QRegularExpression>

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

std::optional<DiskState> FileStamp::parse(const QString& text)
{
    static const QRegularExpression form(QRegularExpression::anchoredPattern(
        QStringLiteral(R"((\d{1,19}):(-?\d{1,19})\.(\d{9}):(\d{1,20}):(\d{1,20}))")));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool sized = false;
    bool timed = false;
    bool placed = false;
    bool numbered = false;
    DiskState state;
    state.size = match.captured(1).toLongLong(&sized);
    state.modifiedSeconds = match.captured(2).toLongLong(&timed);
    state.modifiedNanoseconds = match.captured(3).toLongLong();
    state.device = match.captured(4).toULongLong(&placed);
    state.inode = match.captured(5).toULongLong(&numbered);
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
