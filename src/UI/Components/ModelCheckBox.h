#pragma once

#include <QCheckBox>

namespace zuvo {

// A check box that mirrors a value kept elsewhere: a click only asks for the change (clicked()
// is emitted) and the box shows a new state only when it is told the value changed. So a
// change the model declines, or makes differently, never shows.
class ModelCheckBox : public QCheckBox {
    Q_OBJECT

public:
    explicit ModelCheckBox(bool checked, QWidget* parent = nullptr);

protected:
    void nextCheckState() override;
};

} // namespace zuvo
