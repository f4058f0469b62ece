/*
 * Shows the seconds left as a whole-seconds label beside a 20 px ring, drawn by a nested widget
 * that reads its owner's shown fraction. setSeconds updates the label at once and starts a
 * one-second linear animation from the fraction now on screen to seconds divided by the 60-second
 * window. Each animation step stores the new fraction and repaints the ring.
 */
#include "UI/Components/CountdownRing.h"

#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace zuvo {

class CountdownRing::Ring : public QWidget {
public:
    explicit Ring(const CountdownRing& owner)
        : m_owner(owner)
    {
        setFixedSize(20, 20);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
        painter.setPen(QPen(SystemColors::separator(palette()), 2));
        painter.drawEllipse(circle);
        // The clamp and the early return leave only the grey track once no time is left.
        const double fraction = std::clamp(m_owner.shownFraction(), 0.0, 1.0);
        if (fraction <= 0)
            return;
        painter.setPen(QPen(SystemColors::accent(palette()), 2, Qt::SolidLine, Qt::RoundCap));
        // From the top, clockwise: Qt counts angles counter-clockwise from three o'clock.
        painter.drawArc(circle, 90 * 16, -int(std::lround(fraction * 360 * 16)));
    }

private:
    const CountdownRing& m_owner;
};

CountdownRing::CountdownRing(QWidget* parent)
    : QWidget(parent)
    , m_ring(new Ring(*this))
    , m_label(Typography::label(QString(), TextStyle::caption, QFont::Normal, Tone::tertiary))
{
    setObjectName(QStringLiteral("countdownRing"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(m_ring);
    // Digits of one width, so the text does not jitter as it counts.
    m_label->setFont(Typography::font(TextStyle::caption, QFont::Normal, Typography::Design::monospaced));
    m_label->setWordWrap(false);
    row->addWidget(m_label);

    m_glide.setDuration(1000);
    m_glide.setEasingCurve(QEasingCurve::Linear);
    connect(&m_glide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_shownFraction = value.toDouble();
        m_ring->update();
    });
    m_label->setText(text());
}

QString CountdownRing::text() const
{
    // Truncates toward zero, so 47.9 seconds reads "47s".
    return QString::number(qint64(std::trunc(m_seconds))) + QLatin1Char('s');
}

void CountdownRing::setSeconds(double seconds)
{
    m_seconds = seconds;
    m_label->setText(text());
    // Restarting from m_shownFraction rather than the previous target means a call mid-glide
    // continues from where the arc is drawn, with no jump.
    m_glide.stop();
    m_glide.setStartValue(m_shownFraction);
    // The target is clamped to 0–1, so counts above 60 seconds show a full ring while the label
    // still shows the real number.
    m_glide.setEndValue(std::clamp(seconds / kWindowSeconds, 0.0, 1.0));
    m_glide.start();
}

} // namespace zuvo
