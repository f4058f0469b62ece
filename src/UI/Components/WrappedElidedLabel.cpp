#include "UI/Components/WrappedElidedLabel.h"

#include <QEvent>

#include <algorithm>

namespace zuvo {

namespace {

// Lines of a label's sentence run at most this many characters before they wrap, when it may
// take the width it likes.
constexpr int kPreferredLineCharacters = 80;

} // namespace

WrappedElidedLabel::WrappedElidedLabel(const QString& text, QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setFullText(text);
}

void WrappedElidedLabel::setFullText(const QString& text)
{
    m_text = text;
    setToolTip(text);
    setAccessibleName(text);
    updateGeometry();
    shorten();
}

int WrappedElidedLabel::lineWidth(int width) const
{
    const QMargins margins = contentsMargins();
    return std::max(0, width - margins.left() - margins.right() - 2 * margin());
}

QString WrappedElidedLabel::shownOn(int lineWidth) const
{
    const QFontMetrics metrics = fontMetrics();
    QString shown;
    shown.reserve(m_text.size());
    qsizetype start = 0;
    while (start < m_text.size()) {
        qsizetype end = start;
        const bool space = m_text.at(start).isSpace();
        while (end < m_text.size() && m_text.at(end).isSpace() == space)
            ++end;
        const QString run = m_text.mid(start, end - start);
        if (space || metrics.horizontalAdvance(run) <= lineWidth) {
            shown += run;
        } else {
            // Shortened, it stays one word: no line breaks at its ellipsis.
            shown += metrics.elidedText(run, Qt::ElideMiddle, lineWidth)
                         .replace(QChar(0x2026), QStringLiteral("\u2060\u2026\u2060"));
        }
        start = end;
    }
    return shown;
}

int WrappedElidedLabel::heightForWidth(int width) const
{
    // As the label lays out its plain text: wrapped at words, on lines of the room it has.
    const int room = lineWidth(width);
    const QRect lines = fontMetrics().boundingRect(QRect(0, 0, room, 1 << 20),
                                                   int(Qt::AlignLeft | Qt::AlignTop) | Qt::TextWordWrap, shownOn(room));
    const QMargins margins = contentsMargins();
    return lines.height() + margins.top() + margins.bottom() + 2 * margin();
}

QSize WrappedElidedLabel::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    const QMargins margins = contentsMargins();
    const int room = std::min(metrics.horizontalAdvance(m_text) + 2, metrics.averageCharWidth() * kPreferredLineCharacters);
    const int width = room + margins.left() + margins.right() + 2 * margin();
    return {width, heightForWidth(width)};
}

QSize WrappedElidedLabel::minimumSizeHint() const
{
    // Any width will do: the words that do not fit are shortened.
    const QMargins margins = contentsMargins();
    return {margins.left() + margins.right() + 2 * margin(),
            fontMetrics().height() + margins.top() + margins.bottom() + 2 * margin()};
}

void WrappedElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    shorten();
}

void WrappedElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ContentsRectChange) {
        updateGeometry();
        shorten();
    }
}

void WrappedElidedLabel::shorten()
{
    const QString shown = shownOn(lineWidth(width()));
    if (shown != text())
        setText(shown);
}

} // namespace zuvo
