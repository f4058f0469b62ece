#pragma once

#include <QColor>
#include <QWidget>

namespace zuvo {

// A round badge with the first letter of a name, upper-cased; an empty name leaves it blank.
class Avatar : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString letter READ letter)

public:
    Avatar(int diameter, const QFont& font, QWidget* parent = nullptr);

    void setName(const QString& name);
    void setColors(const QColor& fill, const QColor& letter);

    const QString& letter() const { return m_letter; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_letter;
    QColor m_fill;
    QColor m_letterColor;
};

} // namespace zuvo
