/*
 * Checks that ListModel::setRows turns one list into another through row signals alone. A Mirror
 * rebuilds the rows only from rowsInserted, rowsRemoved, rowsMoved and dataChanged, and each case
 * compares that rebuilt copy with the target. Rows are matched by key, so a kept key must move or
 * change in place and is never removed and inserted again. QAbstractItemModelTester checks the
 * model's consistency throughout.
 */
#include "App/ListModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

// The defaulted == compares value as well as key, so comparing the model's rows with the target
// also checks the changed values.
struct Entry {
    QString key;
    int value = 0;

    bool operator==(const Entry&) const = default;
};

// Makes one entry per character, in order: "ac" gives keys "a" then "c", all with the same value.
QList<Entry> entries(const QString& keys, int value = 0)
{
    QList<Entry> list;
    for (const QChar key : keys)
        list.append(Entry{QString(key), value});
    return list;
}

// A view that mirrors the model only through its signals, as a screen's rows do.
class Mirror : public QObject {
public:
    explicit Mirror(const ListModel<Entry>& model)
    {
        // This reads the model when a signal arrives; rowsInserted comes after the rows are in, so
        // new rows can already be read.
        auto keyAt = [&model](int row) { return model.at(row).key; };
        connect(&model, &QAbstractItemModel::rowsInserted, this, [this, keyAt](const QModelIndex&, int first, int last) {
            for (int row = first; row <= last; ++row)
                shown.insert(row, keyAt(row));
        });
        connect(&model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex&, int first, int last) {
            shown.remove(first, last - first + 1);
        });
        connect(&model, &QAbstractItemModel::rowsMoved, this,
                [this](const QModelIndex&, int start, int end, const QModelIndex&, int destination) {
                    const QStringList moved = shown.mid(start, end - start + 1);
                    shown.remove(start, moved.size());
                    // Qt counts destination in rows from before the move. For "abcd" with
                    // start=end=0 and destination 4, "a" is taken out to leave "bcd", and at = 4 -
                    // 1 = 3, which gives "bcda".
                    const int at = destination > end ? destination - int(moved.size()) : destination;
                    for (qsizetype i = 0; i < moved.size(); ++i)
                        shown.insert(at + i, moved.at(i));
                });
        connect(&model, &QAbstractItemModel::dataChanged, this,
                [this, keyAt](const QModelIndex& from, const QModelIndex& to) {
                    // Rows are logged in order, so for "fdbxa" with d and b changed this yields
                    // "db".
                    for (int row = from.row(); row <= to.row(); ++row) {
                        changed.append(keyAt(row));
                        shown[row] = keyAt(row);
                    }
                });
    }

    QStringList shown;
    QStringList changed;
};

struct Case {
    const char* name;
    QString before;
    QString after;
    // The keys whose rows are told changed (their value differs after).
    QString changedKeys;
};

class ListModelTest : public ::testing::TestWithParam<Case> {};

TEST_P(ListModelTest, SignalsLeadAViewToTheNewRowsKeepingTheRowsThatStay)
{
    const Case& test = GetParam();
    // The key function tells setRows which rows in the old and new lists are the same row.
    ListModel<Entry> model([](const Entry& entry) { return entry.key; });
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setRows(entries(test.before));
    // The mirror is made after the first fill, so its rows are seeded by hand; an empty separator
    // with SkipEmptyParts splits into single characters.
    Mirror mirror(model);
    mirror.shown = QStringList(test.before.split(QString(), Qt::SkipEmptyParts));

    QList<Entry> after = entries(test.after);
    for (Entry& entry : after) {
        if (test.changedKeys.contains(entry.key))
            entry.value = 1;
    }
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.setRows(after);

    EXPECT_EQ(model.rows(), after);
    EXPECT_EQ(mirror.shown.join(QString()), test.after);
    EXPECT_EQ(mirror.changed.join(QString()), test.changedKeys);
    // A key on both sides keeps its row: it is never removed and inserted again.
    int gone = 0;
    for (const QChar key : test.before)
        gone += test.after.contains(key) ? 0 : 1;
    // One signal per row: "abcde" to "fdbxa" removes c and e (2) and keeps a, b and d, so it
    // inserts 5 - 3 = 2 (f and x).
    EXPECT_EQ(removed.size(), gone);
    EXPECT_EQ(inserted.size(), test.after.size() - (test.before.size() - gone));
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ListModelTest,
    ::testing::Values(Case{"equal", "abc", "abc", ""}, Case{"fromNothing", "", "abc", ""},
                      Case{"toNothing", "abc", "", ""}, Case{"insertedBetween", "ac", "abc", ""},
                      Case{"removedBetween", "abc", "ac", ""}, Case{"reversed", "abcd", "dcba", ""},
                      Case{"lastToFirst", "abcd", "dabc", ""}, Case{"firstToLast", "abcd", "bcda", ""},
                      Case{"changedInPlace", "abc", "abc", "b"},
                      Case{"everythingAtOnce", "abcde", "fdbxa", "db"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
} // namespace zuvo
