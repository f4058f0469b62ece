#pragma once

#include <QWidget>

class QButtonGroup;
class QHBoxLayout;

namespace zuvo {

// A row of mutually exclusive segments, one of them chosen, like a tab switch.
class SegmentedPicker : public QWidget {
    Q_OBJECT

public:
    explicit SegmentedPicker(QWidget* parent = nullptr);

    // A segment labelled `text`, findable by `name`; the first one added starts chosen.
    void addSegment(const QString& text, const QString& name);
    int current() const;
    void setCurrent(int index);

Q_SIGNALS:
    // The user or setCurrent() chose another segment.
    void currentChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QButtonGroup* m_group;
    QHBoxLayout* m_row;
};

} // namespace zuvo
