#include "UI/Components/ReadingStop.h"

#include "UI/Components/ElidedLabel.h"
#include "UI/Components/FocusRingStyle.h"
#include "UI/Components/SystemColors.h"

#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

#include <algorithm>

namespace zuvo {

namespace {

// A label's words as a reader hears them: its accessible name where it has one, the whole of a
// shortened one, no markup.
QString plainTextOf(const QLabel& label)
{
    if (!label.accessibleName().isEmpty())
        return label.accessibleName();
    if (const auto* elided = qobject_cast<const ElidedLabel*>(&label))
        return elided->fullText();
    const bool rich = label.textFormat() == Qt::RichText
        || (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(label.text()));
    if (!rich)
        return label.text();
    // Lines of marked-up text read as one.
    QString plain = QTextDocumentFragment::fromHtml(label.text()).toPlainText();
    plain.replace(QChar::LineSeparator, QLatin1Char(' ')).replace(QChar::ParagraphSeparator, QLatin1Char(' '));
    return plain.replace(QLatin1Char('\n'), QLatin1Char(' ')).trimmed();
}

void collectTexts(const QLayout& layout, const QWidget& stop, QStringList& texts);

void collectTexts(const QWidget& widget, const QWidget& stop, QStringList& texts)
{
    if (!widget.isVisibleTo(&stop))
        return;
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        // A separator ("·") between texts is not read.
        const QString text = plainTextOf(*label);
        if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); }))
            texts.append(text);
        return;
    }
    if (const QLayout* inner = widget.layout())
        collectTexts(*inner, stop, texts);
}

void collectTexts(const QLayout& layout, const QWidget& stop, QStringList& texts)
{
    for (int i = 0; i < layout.count(); ++i) {
        QLayoutItem* item = layout.itemAt(i);
        if (const QWidget* widget = item->widget())
            collectTexts(*widget, stop, texts);
        else if (const QLayout* inner = item->layout())
            collectTexts(*inner, stop, texts);
    }
}

// Shows and hides the stop with the one thing it holds.
class FollowsContent final : public QObject {
public:
    FollowsContent(QWidget& content, ReadingStop& stop)
        : QObject(&stop)
        , m_stop(stop)
    {
        content.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A stop not yet laid out anywhere is no window of its own to show.
        if (event->type() == QEvent::ShowToParent && m_stop.parentWidget())
            m_stop.show();
        else if (event->type() == QEvent::HideToParent)
            m_stop.hide();
        return QObject::eventFilter(watched, event);
    }

private:
    ReadingStop& m_stop;
};

} // namespace

ReadingStop::ReadingStop(QWidget* parent)
    : QWidget(parent)
{
    // Reached by Tab and shown by its ring; a click on text selects nothing and acts on nothing.
    setFocusPolicy(Qt::TabFocus);
}

ReadingStop* ReadingStop::around(QWidget* content)
{
    auto* stop = new ReadingStop;
    auto* column = new QVBoxLayout(stop);
    column->setContentsMargins(ringRoom());
    column->setSpacing(0);
    column->addWidget(content);
    stop->setObjectName(content->objectName() + QStringLiteral("Stop"));
    // A widget hidden before it was laid out here keeps its stop hidden too.
    if (content->isHidden())
        stop->hide();
    new FollowsContent(*content, *stop);
    return stop;
}

QString ReadingStop::readText() const
{
    QStringList texts;
    if (const QLayout* own = layout())
        collectTexts(*own, *this, texts);
    QString read;
    for (const QString& text : std::as_const(texts)) {
        if (!read.isEmpty()) {
            // A sentence that ends is followed by the next; words that do not are set apart.
            const QChar last = read.back();
            read += last == QLatin1Char('.') || last == QLatin1Char(':') || last == QLatin1Char('?')
                    || last == QLatin1Char('!') || last == QChar(0x2026)
                ? QStringLiteral(" ")
                : QStringLiteral(", ");
        }
        read += text;
    }
    return read;
}

bool ReadingStop::event(QEvent* event)
{
    // Named afresh as it shows and as it takes the focus, before assistive tools hear of it.
    if (event->type() == QEvent::Show || event->type() == QEvent::FocusIn)
        setAccessibleName(readText());
    return QWidget::event(event);
}

void ReadingStop::paintEvent(QPaintEvent*)
{
    if (!FocusRingStyle::showsFocus(this))
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(SystemColors::accent(palette()), 2));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
}

} // namespace zuvo
