#pragma once

#include <QWidget>

namespace zuvo {

// What a step shows while its own screen is not there yet: the step's name.
class StepPlaceholder : public QWidget {
    Q_OBJECT

public:
    explicit StepPlaceholder(const QString& stepName, QWidget* parent = nullptr);
};

} // namespace zuvo
