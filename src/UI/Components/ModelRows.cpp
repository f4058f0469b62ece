/*
 * Keeps one widget per row of a flat list model in a box layout, following the model's insert,
 * remove, move, change and reset signals. `m_widgets` mirrors the model's row order at all times.
 * After each structural change, relayout() rebuilds the layout from that list and adds dividers as
 * needed. Widgets that arrive in the middle are moved in the Tab order, and changed() tells
 * listeners after each step.
 */
#include "UI/Components/ModelRows.h"

#include "UI/Components/Keyboard.h"

#include <QAbstractItemModel>
#include <QBoxLayout>
#include <QWidget>

namespace zuvo {

ModelRows::ModelRows(const QAbstractItemModel& model, QBoxLayout& layout, Make make, Update update,
                     MakeDivider divider, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_layout(layout)
    , m_make(std::move(make))
    , m_update(std::move(update))
    , m_makeDivider(std::move(divider))
{
    // The parent index is ignored: the model is treated as a flat list.
    connect(&model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { insert(first, last); });
    connect(&model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last) { remove(first, last); });
    connect(&model, &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex&, int start, int end, const QModelIndex&, int destination) {
                move(start, end, destination);
            });
    connect(&model, &QAbstractItemModel::dataChanged, this, &ModelRows::update);
    connect(&model, &QAbstractItemModel::modelReset, this, &ModelRows::reset);
    // Rows the model already holds are built at once, as if they had just been inserted.
    if (model.rowCount() > 0)
        insert(0, model.rowCount() - 1);
}

void ModelRows::insert(int first, int last)
{
    // Ascending inserts keep each new widget at its model row. Inserting rows 2..3 into five
    // widgets puts them at 2 and 3, and the old widget at 2 moves to 4.
    for (int row = first; row <= last; ++row)
        m_widgets.insert(row, m_make(row));
    relayout();
    // Made after the rows below them, they would come last in the Tab order.
    if (last + 1 < m_widgets.size()) {
        for (int row = first; row <= last; ++row)
            Keyboard::placeInTabOrderBefore(m_widgets.at(row), m_widgets.at(last + 1));
    }
    Q_EMIT changed();
}

void ModelRows::remove(int first, int last)
{
    // Removing from the end backwards keeps the indices of the rows still to go valid.
    for (int row = last; row >= first; --row)
        drop(m_widgets.takeAt(row));
    relayout();
    Q_EMIT changed();
}

void ModelRows::move(int start, int end, int destination)
{
    const QList<QWidget*> moved = m_widgets.mid(start, end - start + 1);
    m_widgets.remove(start, moved.size());
    // Qt's destination counts rows before the move. With five rows, moving 1..2 to 4 leaves
    // [w0,w3,w4] once they are taken out, so they go back in at 4−2=2, giving [w0,w3,w1,w2,w4]. A
    // destination at or before start needs no shift.
    const int at = destination > end ? destination - int(moved.size()) : destination;
    for (qsizetype i = 0; i < moved.size(); ++i)
        m_widgets.insert(at + i, moved.at(i));
    relayout();
    // The moved widgets go before the widget that now follows them. When they end the list, they
    // keep the order they already had.
    const int after = at + int(moved.size());
    if (after < m_widgets.size()) {
        for (QWidget* widget : moved)
            Keyboard::placeInTabOrderBefore(widget, m_widgets.at(after));
    }
    Q_EMIT changed();
}

void ModelRows::update(const QModelIndex& topLeft, const QModelIndex& bottomRight)
{
    // The model's changed range is assumed to lie within the widgets already made, one per row.
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
        m_update(m_widgets.at(row), row);
    Q_EMIT changed();
}

void ModelRows::reset()
{
    for (QWidget* widget : std::as_const(m_widgets))
        drop(widget);
    m_widgets.clear();
    // insert() lays out and emits changed(). An empty model only needs the old widgets taken out
    // of the layout.
    if (m_model.rowCount() > 0)
        insert(0, m_model.rowCount() - 1);
    else
        relayout();
}

void ModelRows::relayout()
{
    // Only the layout items go; the widgets stay children of the layout's widget and are laid out
    // again below.
    while (QLayoutItem* item = m_layout.takeAt(0))
        delete item;
    // One divider fewer than rows, and none at all without a maker. Existing dividers are reused
    // and only the difference is made or dropped.
    const qsizetype dividers = m_makeDivider ? std::max<qsizetype>(m_widgets.size() - 1, 0) : 0;
    while (m_dividers.size() > dividers)
        drop(m_dividers.takeLast());
    while (m_dividers.size() < dividers)
        m_dividers.append(m_makeDivider());
    for (qsizetype row = 0; row < m_widgets.size(); ++row) {
        // Divider row−1 stands between rows row−1 and row.
        if (row > 0 && !m_dividers.isEmpty())
            m_layout.addWidget(m_dividers.at(row - 1));
        m_layout.addWidget(m_widgets.at(row));
    }
}

void ModelRows::drop(QWidget* widget)
{
    // Deleted later: the row being clicked may be the one that goes.
    widget->hide();
    // The widget is hidden at once so that it leaves the screen now, even though it is destroyed
    // later.
    widget->deleteLater();
}

} // namespace zuvo
