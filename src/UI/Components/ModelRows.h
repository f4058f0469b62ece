#pragma once

#include <QList>
#include <QObject>

#include <functional>

class QAbstractItemModel;
class QBoxLayout;
class QModelIndex;
class QWidget;

namespace zuvo {

// The widgets of a list: one per row of a list model, in a layout of their own, kept in step
// with the model. A row's widget is made when its row comes, updated when its row changes,
// moved with it and dropped when it goes, so that it keeps what it holds (an expanded line, the
// focus) and the screen keeps its scroll position. A divider, when a maker of one is given,
// stands between each two neighbouring rows. A widget that comes between others takes its place
// in the Tab order too.
class ModelRows : public QObject {
    Q_OBJECT

public:
    using Make = std::function<QWidget*(int row)>;
    using Update = std::function<void(QWidget* widget, int row)>;
    using MakeDivider = std::function<QWidget*()>;

    // `layout` holds the rows' widgets and nothing else; its widget owns them.
    ModelRows(const QAbstractItemModel& model, QBoxLayout& layout, Make make, Update update,
              MakeDivider divider = {}, QObject* parent = nullptr);

    // The widget of a row of the model.
    QWidget* widget(int row) const { return m_widgets.at(row); }
    qsizetype size() const { return m_widgets.size(); }

Q_SIGNALS:
    // The rows' widgets were added, removed, moved or updated.
    void changed();

private:
    void insert(int first, int last);
    void remove(int first, int last);
    void move(int start, int end, int destination);
    void update(const QModelIndex& topLeft, const QModelIndex& bottomRight);
    void reset();
    // Lays the widgets out in the model's order, a divider between each two.
    void relayout();
    static void drop(QWidget* widget);

    const QAbstractItemModel& m_model;
    QBoxLayout& m_layout;
    Make m_make;
    Update m_update;
    MakeDivider m_makeDivider;
    QList<QWidget*> m_widgets;
    QList<QWidget*> m_dividers;
};

} // namespace zuvo
