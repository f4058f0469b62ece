#include "Transfer/Wire/PeerText.h"

#include <algorithm>

namespace zuvo {

namespace {

// Whether a person could not see `code`, or it would change how the text around it reads. The
// joiners stay: emoji and some scripts are made of them.
bool isHidden(char32_t code)
{
    if (code == 0x200C || code == 0x200D)
        return false;
    switch (QChar::category(code)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

} // namespace

QString PeerText::plain(const QString& text, qsizetype maxLength)
{
    static const QString kCut = QStringLiteral("\u2026");
    // Most texts are plain already, and kept as they are, shared.
    if (text.size() <= maxLength && std::none_of(text.cbegin(), text.cend(), [](QChar c) {
            return c.isSurrogate() || isHidden(c.unicode());
        }))
        return text;
    QString shown;
    shown.reserve(std::min(text.size(), maxLength));
    for (qsizetype at = 0; at < text.size();) {
        char32_t code = text.at(at).unicode();
        qsizetype length = 1;
        if (QChar::isHighSurrogate(code) && at + 1 < text.size() && text.at(at + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(text.at(at), text.at(at + 1));
            length = 2;
        }
        const bool hidden = isHidden(code);
        const QString escape = hidden
            ? QStringLiteral("<U+%1>").arg(QString::number(quint32(code), 16).toUpper().rightJustified(4, QLatin1Char('0')))
            : QString();
        const qsizetype pieceLength = hidden ? escape.size() : length;
        // Room is kept for the mark of a cut, unless the text ends here.
        const bool last = at + length == text.size();
        if (shown.size() + pieceLength + (last ? 0 : kCut.size()) > maxLength) {
            shown.append(kCut);
            return shown;
        }
        if (hidden)
            shown.append(escape);
        else
            shown.append(text.constData() + at, length);
        at += length;
    }
    return shown;
}

std::optional<QString> PeerText::plain(const std::optional<QString>& text, qsizetype maxLength)
{
    if (!text)
        return std::nullopt;
    return plain(*text, maxLength);
}

} // namespace zuvo
