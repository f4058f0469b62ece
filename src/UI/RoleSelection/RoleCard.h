#pragma once

#include "Transfer/Model/DeviceRole.h"

#include <QAbstractButton>

namespace zuvo {

// One of the two large choices of the role screen: a symbol, a title and a subtitle on a card
// whose border takes the accent colour while the pointer is over it or it has the keyboard.
class RoleCard : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(bool hovered READ isHovered)

public:
    RoleCard(DeviceRole role, const QString& symbol, const QString& title, const QString& subtitle,
             QWidget* parent = nullptr);

    DeviceRole role() const { return m_role; }
    bool isHovered() const { return m_hovered; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    DeviceRole m_role;
    bool m_hovered = false;
};

} // namespace zuvo
