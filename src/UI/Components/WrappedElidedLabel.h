#pragma once

#include <QLabel>

namespace zuvo {

// A label of a sentence that may name a path or a file: it wraps at its spaces, and a word too
// wide for a line (a path, a long name) is shortened in its middle, so that the label is never
// wider than the room it is given. The whole text is its tool tip and its accessible name. Its
// text is plain text.
class WrappedElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit WrappedElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return m_text; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The room its lines have when the label is `width` wide.
    int lineWidth(int width) const;
    // The text on lines `lineWidth` wide: each word wider than that shortened in its middle.
    QString shownOn(int lineWidth) const;
    void shorten();

    QString m_text;
};

} // namespace zuvo
