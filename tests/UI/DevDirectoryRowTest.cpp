// The development-folder row: its checkbox and the plan, expanding it, the re-clone hint and
// opening a repository in the file manager.
#include "UI/Manifest/DevDirectoryRow.h"

#include "WithinWidth.h"
#include "support/RunTask.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QTest>
#include <QPushButton>

#include <gtest/gtest.h>

namespace zuvo {
namespace {

// Takes the URLs the rows ask the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    // Registering this object for the "file" scheme makes QDesktopServices::openUrl call the slot
    // named "open" instead of launching a file manager. The destructor removes the handler so that
    // later tests are not routed to a destroyed object.
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    // Holds the URLs in the order they were requested, so a test can compare the exact sequence.
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};

// Builds a folder at "~/Projects" with repositories repo0 to repoN-1, each 1000 bytes. For
// example, repositories = 2 gives "~/Projects/repo0" and "~/Projects/repo1". gitRepoCount is taken
// from the list so the count and the list always agree.
DevDirectory directory(quint64 totalSize, int repositories = 2)
{
    DevDirectory folder;
    folder.name = QStringLiteral("Projects");
    folder.path = QStringLiteral("~/Projects");
    folder.totalSize = totalSize;
    folder.fileCount = 120;
    for (int i = 0; i < repositories; ++i) {
        const QString name = QStringLiteral("repo%1").arg(i);
        folder.gitRepos.append(GitRepo{name, folder.path + QLatin1Char('/') + name, 1000});
    }
    folder.gitRepoCount = folder.gitRepos.size();
    return folder;
}

// Builds an opt-in plan entry of the dev-directory category whose name matches the folder built
// above.
MigrationItem planEntry(bool included)
{
    MigrationItem item;
    item.name = QStringLiteral("Projects");
    item.isIncluded = included;
    item.requiresOptIn = true;
    item.category = MigrationItem::Category::devDirectory;
    return item;
}

class DevDirectoryRowTest : public ::testing::Test {
protected:
    // Counts calls to the callback passed into the row, which is the row's only way to ask the
    // plan for a change.
    std::unique_ptr<DevDirectoryRow> row;
    int toggles = 0;

    // Each call replaces and destroys the previous row. The waits below ensure isVisible checks
    // reflect a shown window. A failing ASSERT here leaves only this helper, not the test.
    void make(DevDirectory folder, std::optional<MigrationItem> item)
    {
        row = std::make_unique<DevDirectoryRow>(std::move(folder), std::move(item), [this] { ++toggles; },
                                                QStringLiteral("/home/ann"));
        // The 480-pixel width is the limit the long-names test checks against.
        row->resize(480, 200);
        row->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(row.get()));
    }

    void clickHeader()
    {
        QWidget* header = row->findChild<QWidget*>(QStringLiteral("directoryHeader"));
        ASSERT_TRUE(header);
        // On the name, away from the checkbox.
        QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(header->width() / 2, header->height() / 2));
        // The section fades out before it is hidden, in however long a busy machine takes.
        EXPECT_TRUE(test::waitUntil([&] { return shows("repositories") == row->isExpanded(); }));
    }

    bool shows(const char* name) const
    {
        // A widget that does not exist counts as hidden, so the check works whether the row hides
        // a section or never builds it.
        const QWidget* widget = row->findChild<QWidget*>(QString::fromLatin1(name));
        return widget && widget->isVisible();
    }

    QCheckBox* checkbox() const { return row->findChild<QCheckBox*>(QStringLiteral("includeCheckbox")); }
};

// 1'073'741'824 is exactly 2^30 bytes, so it shows no hint; one byte more does, even with no
// repositories. A size of zero shows no hint.
TEST_F(DevDirectoryRowTest, TheRecloneHintShowsOnlyAboveOneGibibyteAndOnlyWhenExpanded)
{
    const struct {
        quint64 size;
        int repositories;
        bool hint;
    } cases[] = {
        {1'073'741'824ULL, 2, false},
        {1'073'741'825ULL, 2, true},
        {1'073'741'825ULL, 0, true},
        {0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // Every case builds a new row, but toggles is never reset, so the final check also covers
        // earlier cases.
        make(directory(c.size, c.repositories), planEntry(false));
        EXPECT_FALSE(row->isExpanded());
        EXPECT_FALSE(shows("repositories"));
        EXPECT_FALSE(shows("recloneHint")) << "collapsed";

        clickHeader();
        EXPECT_TRUE(row->isExpanded());
        EXPECT_TRUE(shows("repositories"));
        EXPECT_EQ(shows("recloneHint"), c.hint);
        // One repository line is expected per repository, and none when there are no repositories.
        EXPECT_EQ(row->findChildren<QWidget*>(QStringLiteral("repositoryLine")).size(), c.repositories);

        clickHeader();
        EXPECT_FALSE(row->isExpanded());
        EXPECT_FALSE(shows("recloneHint"));
        EXPECT_EQ(toggles, 0) << "expanding never touches the plan";
    }
}

TEST_F(DevDirectoryRowTest, TheCheckboxAsksThePlanAndShowsOnlyWhatThePlanHolds)
{
    make(directory(500), planEntry(false));
    ASSERT_TRUE(checkbox());
    EXPECT_FALSE(checkbox()->isChecked());

    // The click reaches the plan through the callback, but the checkbox is left unchanged.
    QTest::mouseClick(checkbox(), Qt::LeftButton);
    EXPECT_EQ(toggles, 1);
    EXPECT_FALSE(row->isExpanded()) << "the checkbox does not expand the row";
    EXPECT_FALSE(checkbox()->isChecked()) << "not until the plan says so";

    clickHeader();
    // The new plan entry arrives while the row is expanded, so this checks that updating the plan
    // does not collapse the row.
    row->setPlanItem(planEntry(true));
    EXPECT_TRUE(checkbox()->isChecked());
    EXPECT_TRUE(row->isExpanded()) << "a changed plan keeps the row open";
}

TEST_F(DevDirectoryRowTest, WithoutAPlanEntryThereIsNoCheckboxAndTheRowStillExpands)
{
    DevDirectory single = directory(500, 1);
    make(single, std::nullopt);
    EXPECT_FALSE(checkbox());
    // A single repository uses the singular word, joined to the number by a non-breaking space
    // (U+00A0).
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("repoCount"))->text(), QStringLiteral("1\u00A0repo"));
    clickHeader();
    EXPECT_TRUE(row->isExpanded());
}

TEST_F(DevDirectoryRowTest, ARepositoryOpensInTheFileManagerFromTheHomeFolder)
{
    UrlCatcher catcher;
    make(directory(500), planEntry(false));
    clickHeader();
    const QList<QPushButton*> buttons = row->findChildren<QPushButton*>(QStringLiteral("openRepositoryButton"));
    // There is one open button per repository, so buttons[1] belongs to repo1.
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[1]->accessibleName(), "Open repo1 in file manager");
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    // The "~" in "~/Projects/repo1" is resolved against the home folder "/home/ann" passed to
    // make(). Exactly one URL is opened.
    EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/home/ann/Projects/repo1"))});
    EXPECT_TRUE(row->isExpanded());
}

// A folder and a repository whose names run to hundreds of characters keep to the row's width:
// each is shortened in its middle, whole in its tool tip and in what a reader hears.
TEST_F(DevDirectoryRowTest, NamesTooLongToShowAreShortenedInTheirMiddle)
{
    DevDirectory folder = directory(500, 1);
    folder.name = QString(300, QLatin1Char('p'));
    folder.gitRepos.first().name = QString(300, QLatin1Char('r'));
    make(folder, planEntry(false));
    clickHeader();
    EXPECT_EQ(row->width(), 480);
    // An empty list means no part of the row is reported as reaching past its width.
    EXPECT_EQ(test::outsideWidth(*row, *row), QStringList());
    for (const char* name : {"directoryName", "repositoryName"}) {
        SCOPED_TRACE(name);
        const auto* label = row->findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_TRUE(label);
        EXPECT_EQ(label->toolTip().size(), 300);
        EXPECT_EQ(label->accessibleName(), label->toolTip());
        // U+2026 is the ellipsis. A position above 0 and below the last character means text
        // remains on both sides of the cut.
        const qsizetype cut = label->text().indexOf(QChar(0x2026));
        EXPECT_GT(cut, 0) << label->text().toStdString();
        EXPECT_LT(cut, label->text().size() - 1) << "in its middle";
    }
}

} // namespace
} // namespace zuvo

#include "DevDirectoryRowTest.moc"
