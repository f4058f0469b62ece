#pragma once

#include <QColor>
#include <QWidget>

namespace zuvo {

// A rounded panel that groups content: a fill and, optionally, an outline drawn inside its edge.
// Its layout's margins are the card's inset.
class Card : public QWidget {
    Q_OBJECT

public:
    explicit Card(QWidget* parent = nullptr);

    void setFill(const QColor& fill);
    void setStroke(const QColor& stroke, qreal width);
    void setRadius(qreal radius);

    const QColor& fill() const { return m_fill; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill;
    QColor m_stroke;
    qreal m_strokeWidth = 0;
    qreal m_radius = 8;
};

} // namespace zuvo
