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
    QString shown;
    shown.reserve(std::min(text.size(), maxLength));
    for (qsizetype at = 0; at < text.size();) {
        char32_t code = text.at(at).unicode();
        qsizetype length = 1;
        if (QChar::isHighSurrogate(code) && at + 1 < text.size() && text.at(at + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(text.at(at), text.at(at + 1));
            length = 2;
        }
        const QString piece = isHidden(code)
            ? QStringLiteral("<U+%1>").arg(QString::number(quint32(code), 16).toUpper().rightJustified(4, QLatin1Char('0')))
            : text.mid(at, length);
        // Room is kept for the mark of a cut, unless the text ends here.
        const bool last = at + length == text.size();
        if (shown.size() + piece.size() + (last ? 0 : kCut.size()) > maxLength) {
            shown.append(kCut);
            return shown;
        }
        shown.append(piece);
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
