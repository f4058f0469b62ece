#include "UI/Components/Typography.h"

#include "UI/Components/SystemColors.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>

#include <algorithm>

namespace zuvo {

namespace {

// Each style's size relative to body text.
double relativeSize(TextStyle style)
{
    switch (style) {
    case TextStyle::largeTitle:
        return 2.0;
    case TextStyle::title:
        return 1.7;
    case TextStyle::title2:
        return 1.35;
    case TextStyle::title3:
        return 1.17;
    case TextStyle::body:
        return 1.0;
    case TextStyle::callout:
        return 0.94;
    case TextStyle::subheadline:
        return 0.9;
    case TextStyle::caption:
        return 0.84;
    case TextStyle::caption2:
        return 0.8;
    }
    return 1.0;
}

// Body text is the desktop's font, but never so small that captions become unreadable.
constexpr double kSmallestBodyPointSize = 10.0;

} // namespace

QFont Typography::font(TextStyle style, QFont::Weight weight, Design design)
{
    QFont font = design == Design::monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                                              : QApplication::font();
    const double body = std::max(QApplication::font().pointSizeF(), kSmallestBodyPointSize);
    font.setPointSizeF(body * relativeSize(style));
    font.setWeight(weight);
    return font;
}

QLabel* Typography::label(const QString& text, TextStyle style, QFont::Weight weight, Tone tone, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font(style, weight));
    setTone(label, tone);
    return label;
}

void Typography::fitWidth(QLabel* label, int maxWidth)
{
    // An empty label is not held to the width of nothing: the text it gets later would be
    // squeezed into two pixels for good.
    if (label->text().isEmpty()) {
        label->setMinimumSize(0, 0);
        label->setMaximumWidth(maxWidth);
        return;
    }
    // A centred label otherwise takes its size hint, which wraps early, and its height for the
    // whole column's width, which cuts off its last lines.
    const int width = std::min(label->fontMetrics().horizontalAdvance(label->text()) + 2, maxWidth);
    label->setFixedWidth(width);
    label->setMinimumHeight(std::max(label->heightForWidth(width), 0));
}

void Typography::setTone(QWidget* widget, Tone tone)
{
    QPalette palette = widget->palette();
    // From the application's palette, so that toning twice does not fade twice.
    palette.setColor(QPalette::WindowText, SystemColors::text(QApplication::palette(widget), tone));
    widget->setPalette(palette);
}

void Typography::setColor(QWidget* widget, const QColor& meaning)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, SystemColors::textIn(meaning, QApplication::palette(widget)));
    widget->setPalette(palette);
}

QLabel* Typography::badge(const QString& text, const QColor& meaning, int verticalPadding)
{
    QLabel* label = Typography::label(text, TextStyle::caption);
    label->setWordWrap(false);
    const QColor fill = SystemColors::withOpacity(meaning, SystemColors::kTintOpacity);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; padding: %3px 8px; }")
                             .arg(SystemColors::textIn(meaning, QApplication::palette(label)).name(),
                                  fill.name(QColor::HexArgb))
                             .arg(verticalPadding));
    return label;
}

} // namespace zuvo
