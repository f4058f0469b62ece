#pragma once

#include <QWidget>

namespace zuvo {

// The top of the checks and review steps: the step's title with a line under it that says what
// the step is for.
class StepHeader : public QWidget {
    Q_OBJECT

public:
    StepHeader(const QString& title, const QString& subtitle, QWidget* parent = nullptr);
};

} // namespace zuvo
