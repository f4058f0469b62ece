#pragma once

#include <QWidget>

namespace zuvo {

// One box of a six-digit code: its character on a rounded field. While the code is typed, the
// box the next digit fills is active (accent border and a bar), and after a wrong code every box
// shows the error look.
class CodeBox : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text)
    Q_PROPERTY(bool active READ isActive)
    Q_PROPERTY(bool error READ hasError)

public:
    static constexpr QSize kSize{52, 64};

    explicit CodeBox(QWidget* parent = nullptr);

    const QString& text() const { return m_text; }
    bool isActive() const { return m_active; }
    bool hasError() const { return m_error; }

    void setText(const QString& text);
    void setActive(bool active);
    void setError(bool error);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    bool m_active = false;
    bool m_error = false;
};

} // namespace zuvo
