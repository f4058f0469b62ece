#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

namespace zuvo {

class CodeBox;

// The six boxes of a pairing code, three and three around a middle dot. Clicking anywhere on
// the row is reported, so the code entry can take the keyboard.
class CodeBoxRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kBoxCount = 6;

    explicit CodeBoxRow(QWidget* parent = nullptr);

    CodeBox* box(int index) const { return m_boxes.at(index); }
    // Box i shows texts[i], or `missing` where there is none.
    void setTexts(const QStringList& texts, const QString& missing);
    // The box the next digit fills; none when `index` is outside the row.
    void setActiveIndex(int index);
    void setError(bool error);

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QList<CodeBox*> m_boxes;
};

} // namespace zuvo
