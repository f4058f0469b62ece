#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QStringList>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace zuvo {

class SymbolIcon;

// A collapsible group: a title row, with a chevron and optionally a symbol, that shows or hides
// the lines below it when clicked; the lines it opens are scrolled into view, as far as they fit
// below the title row, and each is a stop of the keyboard's order (ReadingStop). Collapsed when
// made.
class DisclosureGroup : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool expanded READ isExpanded WRITE setExpanded NOTIFY expandedChanged)
    Q_PROPERTY(QString title READ title)

public:
    // `symbol` empty: no symbol. `color` invalid: the palette's text colour.
    explicit DisclosureGroup(const QString& symbol = {}, const QColor& color = {}, QWidget* parent = nullptr);

    QString title() const;
    void setTitle(const QString& title);
    // The row that expands and collapses the group.
    QAbstractButton* toggle() const { return m_toggle; }
    // The lines shown while expanded, wrapped, a path also between its folders; replaces those
    // set before. Each line's accessible name is its whole text.
    void setLines(const QStringList& lines);

    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);

Q_SIGNALS:
    void expandedChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Each line as tall as its wrapped text: a group placed at its size hint in a centred column
    // is not asked for its height at its width.
    void fitLines();
    void showOpenedLines();

    QAbstractButton* m_toggle;
    SymbolIcon* m_chevron;
    QLabel* m_title;
    QWidget* m_body;
    QVBoxLayout* m_lines;
    QStringList m_shownLines;
    bool m_expanded = false;
};

} // namespace zuvo
