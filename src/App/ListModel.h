#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <utility>

namespace zuvo {

// A list the screens show a row each of, kept in step with a list of records: setRows() tells,
// through the model's signals, which rows were removed, moved, inserted or changed, matched by a
// key of each record, so that a screen keeps its row of a record and only updates it. Each
// record's key is unique within one list. The records are read through at() (Qt::DisplayRole
// gives the key).
template<typename Row>
class ListModel : public QAbstractListModel {
public:
    using KeyOf = std::function<QString(const Row&)>;

    explicit ListModel(KeyOf keyOf, QObject* parent = nullptr)
        : QAbstractListModel(parent)
        , m_keyOf(std::move(keyOf))
    {
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override
    {
        if (!index.isValid() || index.row() >= m_rows.size() || role != Qt::DisplayRole)
            return {};
        return m_keyOf(m_rows.at(index.row()));
    }

    const QList<Row>& rows() const { return m_rows; }
    const Row& at(int row) const { return m_rows.at(row); }
    qsizetype size() const { return m_rows.size(); }
    bool isEmpty() const { return m_rows.isEmpty(); }

    // The rows become `rows`: those whose key is gone are removed, the others moved to their new
    // place and, where they differ, changed; new keys are inserted. Equal lists change nothing.
    void setRows(QList<Row> rows)
    {
        QStringList keys;
        keys.reserve(rows.size());
        for (const Row& row : rows)
            keys.append(m_keyOf(row));
        for (qsizetype i = m_rows.size() - 1; i >= 0; --i) {
            if (keys.contains(m_keyOf(m_rows.at(i))))
                continue;
            beginRemoveRows(QModelIndex(), int(i), int(i));
            m_rows.removeAt(i);
            endRemoveRows();
        }
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const qsizetype from = indexOf(keys.at(i), i);
            if (from < 0) {
                beginInsertRows(QModelIndex(), int(i), int(i));
                m_rows.insert(i, rows.at(i));
                endInsertRows();
                continue;
            }
            if (from != i) {
                beginMoveRows(QModelIndex(), int(from), int(from), QModelIndex(), int(i));
                m_rows.move(from, i);
                endMoveRows();
            }
            if (!(m_rows.at(i) == rows.at(i))) {
                m_rows[i] = rows.at(i);
                Q_EMIT dataChanged(index(int(i)), index(int(i)));
            }
        }
    }

private:
    // Where the row of `key` is, looking from `start` on; -1 when nowhere.
    qsizetype indexOf(const QString& key, qsizetype start) const
    {
        for (qsizetype i = start; i < m_rows.size(); ++i) {
            if (m_keyOf(m_rows.at(i)) == key)
                return i;
        }
        return -1;
    }

    KeyOf m_keyOf;
    QList<Row> m_rows;
};

} // namespace zuvo
