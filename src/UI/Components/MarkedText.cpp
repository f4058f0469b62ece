/*
 * Turns sentences with **bold** and `command` marks into rich text, into bare words, or into a
 * label that shows the one and reads out the other. All three share one pattern, so the rich and
 * plain forms always agree on what counts as a mark. Text outside and inside the marks is
 * HTML-escaped before it is joined, so only the tags added here reach the label as markup.
 */
#include "UI/Components/MarkedText.h"

#include <QFontDatabase>
#include <QRegularExpression>

namespace zuvo {

namespace {

const QRegularExpression& marks()
{
    // Lazy so that "**a** and **b**" gives two bold runs, not one running from the first mark to
    // the last. Each part needs at least one character, and `.` stops at a line break, so "****"
    // or a mark split over two lines stays as literal text.
    static const QRegularExpression token(QStringLiteral(R"(\*\*(.+?)\*\*|`(.+?)`)"));
    return token;
}

} // namespace

QString MarkedText::html(const QString& marked)
{
    const QString fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont).family().toHtmlEscaped();
    QString html;
    qsizetype at = 0;
    for (auto match = marks().globalMatch(marked); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        html += marked.mid(at, found.capturedStart() - at).toHtmlEscaped();
        // Only one alternative matches at a time, and group 1 is non-empty exactly when the bold
        // one did; otherwise group 2 holds the command.
        if (found.capturedLength(1) > 0) {
            html += QStringLiteral("<b>") + found.captured(1).toHtmlEscaped() + QStringLiteral("</b>");
        } else {
            html += QStringLiteral("<span style=\"font-family: '%1'; white-space: nowrap;\">").arg(fixed)
                + found.captured(2).toHtmlEscaped() + QStringLiteral("</span>");
        }
        // The text between this match and the next is taken from here, so unmarked text is copied
        // exactly once.
        at = found.capturedEnd();
    }
    return html + marked.mid(at).toHtmlEscaped();
}

QString MarkedText::plain(const QString& marked)
{
    QString words = marked;
    // The group that did not match is empty, so each mark leaves only its inner words: "run `ls`
    // now" becomes "run ls now". The result is not escaped, since it is meant for an accessible
    // name and not for markup.
    return words.replace(marks(), QStringLiteral("\\1\\2"));
}

QLabel* MarkedText::label(const QString& marked, TextStyle style, QFont::Weight weight, Tone tone)
{
    QLabel* label = Typography::label(QString(), style, weight, tone);
    label->setTextFormat(Qt::RichText);
    label->setText(html(marked));
    label->setAccessibleName(plain(marked));
    return label;
}

} // namespace zuvo
