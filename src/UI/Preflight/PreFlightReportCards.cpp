/*
 * Builds the column of cards for a pre-flight report once, at construction, from the report and
 * the ReviewController. Each build function returns a standalone widget, and the constructor
 * appends them in a fixed order. Most texts are wrapped in a ReadingStop. The conflicts card also
 * embeds a ConflictPolicyMenu and a ConflictPolicyNote, which keep following the review
 * afterwards; the other cards read the report and the review only while being built. Long lists
 * are cut to five rows, and the rest are counted.
 */
#include "UI/Preflight/PreFlightReportCards.h"

#include "App/ReviewController.h"
#include "Platform/CountText.h"
#include "Platform/DateFormatter.h"
#include "Platform/PathText.h"
#include "UI/Components/BusyLine.h"
#include "UI/Components/ByteText.h"
#include "UI/Components/Divider.h"
#include "UI/Components/ReadingStop.h"
#include "UI/Components/SymbolIcon.h"
#include "UI/Components/SystemColors.h"
#include "UI/Components/Typography.h"
#include "UI/Components/WrappedElidedLabel.h"
#include "UI/Preflight/ConflictPolicyMenu.h"
#include "UI/Preflight/ConflictPolicyNote.h"
#include "UI/Preflight/ReviewText.h"
#include "UI/Preflight/SummaryCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace zuvo {

namespace review {
namespace {

// Conflicts, and entries that cannot be moved, listed one by one; the rest are counted.
constexpr qsizetype kConflictRows = 5;
// kListedRows caps the cannot-be-moved card; kConflictRows caps both the conflicts card and the
// shared-places card.
constexpr qsizetype kListedRows = 5;

// The two sides of a file differ: what the conflict policy decides about. Times travel to the
// second.
bool sidesDiffer(const ConflictSummary& conflict)
{
    // A size difference alone is enough. Times compare whole seconds since the epoch, so
    // 10:00:00.2 against 10:00:00.9 counts as the same.
    return conflict.sourceSize != conflict.destSize
        || conflict.sourceModified.toSecsSinceEpoch() != conflict.destModified.toSecsSinceEpoch();
}

QWidget* iconLine(const QString& symbol, const QColor& iconColor, QLabel* text, const char* name)
{
    // Puts an icon of size 12 before a label that takes the remaining width, and gives the line
    // the object name passed in.
    auto* line = new QWidget;
    line->setObjectName(QString::fromLatin1(name));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new SymbolIcon(symbol, 12, iconColor));
    row->addWidget(text, 1);
    return line;
}

} // namespace
} // namespace review

PreFlightReportCards::PreFlightReportCards(ReviewController& review, const PreFlightReport& report,
                                           const std::optional<QString>& exportError, QWidget* parent)
    : QWidget(parent)
    , m_review(review)
{
    // The headline, moving, conflicts and connection cards always appear; the others appear only
    // when their report list is non-empty, and the export error only when one is given. The final
    // stretch keeps the cards packed at the top.
    setObjectName(QStringLiteral("reportItems"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(buildHeadline(report));
    column->addWidget(buildMoving(report));
    if (!report.exclusions.isEmpty())
        column->addWidget(buildRegenerable(report));
    if (!report.stagedPrefs.isEmpty())
        column->addWidget(buildStaged(report));
    column->addWidget(buildConflicts(report));
    if (!report.sharedPlaces.isEmpty())
        column->addWidget(buildSharedPlaces(report));
    if (!report.ghostFiles.isEmpty())
        column->addWidget(buildCloudOnly(report));
    if (!report.unlisted.isEmpty())
        column->addWidget(buildUnlisted(report));
    column->addWidget(buildConnection(report));
    if (exportError)
        column->addWidget(buildExportError(*exportError));
    column->addStretch(1);
}

QWidget* PreFlightReportCards::buildHeadline(const PreFlightReport& report)
{
    // Its content is inset by the ring room the ReadingStop needs around it.
    auto* headline = new ReadingStop;
    headline->setObjectName(QStringLiteral("headline"));
    auto* column = new QVBoxLayout(headline);
    column->setContentsMargins(ReadingStop::ringRoom());
    column->setSpacing(4);
    QLabel* totals = Typography::label(ReviewText::filesAndSize(report.totalFiles, report.totalBytes),
                                       TextStyle::title3, QFont::Medium);
    totals->setObjectName(QStringLiteral("headlineTotals"));
    column->addWidget(totals);
    // The regenerable line needs at least one excluded file; it joins the counted files, their
    // bytes in parentheses and the closing words.
    if (report.excludedFiles >= 1) {
        // These folders move with the rest; the user learns they could be rebuilt instead.
        QLabel* regenerable = Typography::label(CountText::of(report.excludedFiles, tr("file")) + QStringLiteral(" (")
                                                    + ByteText::of(report.excludedBytes) + tr(") can be regenerated"),
                                                TextStyle::caption, QFont::Normal, Tone::secondary);
        regenerable->setObjectName(QStringLiteral("headlineRegenerable"));
        column->addWidget(regenerable);
    }
    return headline;
}

QWidget* PreFlightReportCards::buildMoving(const PreFlightReport& report)
{
    auto* card = new SummaryCard(tr("What's moving"), QStringLiteral("arrow.right.circle.fill"),
                                 SystemColors::accent(palette()));
    card->setObjectName(QStringLiteral("movingCard"));
    // There is one row per category, in report order; a category without details gets an empty
    // third text.
    for (const CategorySummary& category : report.categories) {
        card->body()->addWidget(SummaryCard::row(ReviewText::categoryName(category.category),
                                                 ReviewText::filesAndSize(category.fileCount, category.totalBytes),
                                                 category.details.value_or(QString())));
    }
    // The new computer keeps these kinds of folder under names of its own.
    for (const QString& landing : m_review.userFolderLandings())
        card->body()->addWidget(SummaryCard::pathRow(landing, tr("on the new computer")));
    return card;
}

QWidget* PreFlightReportCards::buildRegenerable(const PreFlightReport& report)
{
    auto* card = new SummaryCard(tr("Can be regenerated (derived content)"), QStringLiteral("arrow.clockwise.circle.fill"),
                                 SystemColors::orange());
    card->setObjectName(QStringLiteral("regenerableCard"));
    for (const ExclusionSummary& exclusion : report.exclusions) {
        // An exclusion inside a project reads as the rule, an em dash and the project; otherwise
        // it reads as the rule alone.
        const QString label = exclusion.parentProject ? exclusion.rule + QStringLiteral(" — ") + *exclusion.parentProject
                                                      : exclusion.rule;
        card->body()->addWidget(SummaryCard::pathRow(
            label, ReviewText::filesAndSize(exclusion.fileCount, exclusion.totalBytes), exclusion.regenerationHint));
    }
    return card;
}

QWidget* PreFlightReportCards::buildStaged(const PreFlightReport& report)
{
    auto* card = new SummaryCard(tr("Staged (apply when apps install)"), QStringLiteral("tray.full"), SystemColors::blue());
    card->setObjectName(QStringLiteral("stagedCard"));
    // Each staged app shows its name, its counts and its bundle identifier; the footnote after the
    // rows applies to all of them.
    for (const StagedPrefSummary& staged : report.stagedPrefs) {
        card->body()->addWidget(SummaryCard::pathRow(
            staged.appName, ReviewText::filesAndSize(staged.fileCount, staged.totalBytes), staged.bundleID));
    }
    card->body()->addWidget(
        SummaryCard::footnote(tr("These prefs apply automatically when you install each app on the destination.")));
    return card;
}

QWidget* PreFlightReportCards::buildConflicts(const PreFlightReport& report)
{
    using Check = ReviewController::DestinationConflictCheck;
    // The card is green only when nothing is listed, the check has not failed and every file was
    // checked. For example, a pending check with no conflicts yet is still green, while one
    // unchecked file turns it orange.
    const Check check = m_review.destinationConflictCheck();
    const qint64 unchecked = m_review.destinationUncheckedFiles();
    const bool clear = report.conflicts.isEmpty() && check != Check::failed && unchecked == 0;
    auto* card = new SummaryCard(tr("Conflicts on destination"),
                                 QStringLiteral("exclamationmark.arrow.triangle.2.circlepath"),
                                 clear ? SystemColors::green() : SystemColors::orange());
    card->setObjectName(QStringLiteral("conflictsCard"));
    card->setProperty("tint", clear ? QStringLiteral("green") : QStringLiteral("orange"));
    QVBoxLayout* body = card->body();

    // While the destination's user has not confirmed the receiving account, an hourglass note
    // opens the card, ahead of any counts.
    if (m_review.destinationAwaitsUser()) {
        QLabel* waiting = Typography::label(
            tr("The other computer's user hasn't confirmed the account that receives your files yet, and the "
               "transfer will wait for them. What is listed here is for the account chosen there so far."),
            TextStyle::callout, QFont::Normal, Tone::secondary);
        waiting->setObjectName(QStringLiteral("destinationAwaitsUser"));
        body->addWidget(ReadingStop::around(
            review::iconLine(QStringLiteral("hourglass"), SystemColors::blue(), waiting, "destinationAwaitsUserLine")));
    }
    // What could not be looked at there may or may not be there: no conflict is made up of it.
    if (unchecked > 0) {
        // Singular and plural are separate sentences: 1 gives the fixed text, and 37 gives the
        // counted one.
        const QString whether = unchecked == 1
            ? tr("Whether 1 file already exists there is unknown.")
            : tr("Whether ") + ReviewText::count(unchecked) + tr(" files already exist there is unknown.");
        QLabel* text = Typography::label(
            tr("The receiving account's files could not be checked: zuvo on the new computer cannot read them. ")
                + whether,
            TextStyle::callout);
        text->setObjectName(QStringLiteral("conflictsUnchecked"));
        Typography::setColor(text, SystemColors::orange());
        body->addWidget(ReadingStop::around(text));
    }
    // The branches exclude each other. A non-empty conflict list shows even after a failed check.
    // The failed, pending and none-found messages appear only with an empty list, and the
    // none-found one also needs every file checked.
    if (!report.conflicts.isEmpty()) {
        QLabel* count = Typography::label(
            report.conflicts.size() == 1 ? tr("1 file already exists on the destination.")
                                          : CountText::of(report.conflicts.size(), tr("file"))
                    + tr(" already exist on the destination."),
            TextStyle::callout);
        count->setObjectName(QStringLiteral("conflictCount"));
        body->addWidget(ReadingStop::around(count));
        // The files that differ between the two sides come first: they are what the policy
        // below decides about.
        QList<ConflictSummary> listed = report.conflicts;
        // Partitioning a copy leaves the report's order intact. stable_partition keeps each
        // group's own order and returns the first non-differing element, so its distance from the
        // start counts the differing files: [same a, differ b, same c, differ d] becomes [b, d, a,
        // c] with 2 differing.
        const auto same = std::stable_partition(listed.begin(), listed.end(), review::sidesDiffer);
        const qsizetype differing = same - listed.begin();
        if (differing > 0) {
            QString text = ReviewText::count(differing) + tr(" of them differ from the files on this computer.");
            // The counted sentence is the default. A single conflict or a single differing file
            // replaces it, and the single-conflict text wins when both hold.
            if (report.conflicts.size() == 1)
                text = tr("It differs from the file on this computer.");
            else if (differing == 1)
                text = tr("1 of them differs from the file on this computer.");
            QLabel* differ = Typography::label(text, TextStyle::caption);
            differ->setObjectName(QStringLiteral("differingConflicts"));
            Typography::setColor(differ, SystemColors::orange());
            body->addWidget(ReadingStop::around(differ));
        }
        // At most five rows are listed. Because differing files were moved to the front, an index
        // below differing marks a row as differing.
        for (qsizetype i = 0; i < listed.size() && i < review::kConflictRows; ++i)
            body->addWidget(conflictRow(listed.at(i), i < differing));
        // The overflow count uses the full list: 8 conflicts show 5 rows and "…and 3 more".
        if (report.conflicts.size() > review::kConflictRows) {
            QLabel* more = Typography::label(tr("…and ") + ReviewText::count(report.conflicts.size() - review::kConflictRows)
                                                 + tr(" more"),
                                             TextStyle::caption, QFont::Normal, Tone::tertiary);
            more->setObjectName(QStringLiteral("moreConflicts"));
            body->addWidget(ReadingStop::around(more));
        }
    } else if (check == Check::failed) {
        QLabel* failed = Typography::label(tr("Couldn't check the destination for existing files."), TextStyle::callout);
        failed->setObjectName(QStringLiteral("conflictCheckFailed"));
        Typography::setColor(failed, SystemColors::orange());
        body->addWidget(ReadingStop::around(failed));
    } else if (check == Check::pending) {
        // While the check is pending, a busy line stands in for its result.
        auto* waiting = new BusyLine(tr("Checking the destination for existing files…"));
        waiting->setObjectName(QStringLiteral("conflictCheckPending"));
        body->addWidget(ReadingStop::around(waiting));
    } else if (unchecked == 0) {
        QLabel* none = Typography::label(tr("No conflicts detected. The destination has no overlapping files."),
                                         TextStyle::callout, QFont::Normal, Tone::secondary);
        none->setObjectName(QStringLiteral("noConflicts"));
        body->addWidget(ReadingStop::around(none));
    }

    // The divider and the menu keep to the texts' edges; the texts about the menu are read with it.
    auto* picker = new QVBoxLayout;
    // The kRingRoom insets line the divider up with text inside a ReadingStop. The spacing after
    // it takes kRingRoom off 6, to go with the stop wrapped around the heading below.
    picker->setContentsMargins(ReadingStop::kRingRoom, 6, ReadingStop::kRingRoom, 0);
    picker->setSpacing(0);
    picker->addWidget(new Divider);
    picker->addSpacing(6 - ReadingStop::kRingRoom);
    body->addLayout(picker);
    body->addWidget(ReadingStop::around(
        Typography::label(tr("If a file already exists"), TextStyle::subheadline, QFont::DemiBold)));
    auto* menu = new QHBoxLayout;
    menu->setContentsMargins(ReadingStop::kRingRoom, 0, ReadingStop::kRingRoom, 0);
    // The menu keeps its own width at the left, and the stretch takes the rest of the row.
    menu->addWidget(new ConflictPolicyMenu(m_review), 0, Qt::AlignLeft);
    menu->addStretch(1);
    body->addLayout(menu);
    // The note gets the text it shows while the profile fixes the policy.
    body->addWidget(
        ReadingStop::around(new ConflictPolicyNote(m_review, tr("Locked by your organisation's profile."))));
    return card;
}

QWidget* PreFlightReportCards::conflictRow(const ConflictSummary& conflict, bool differs)
{
    // Times are converted to local time before numeric formatting.
    const auto when = [](const QDateTime& time) { return DateFormatter::numericDateTime(time.toLocalTime()); };
    // The row's title is the file name and its second text compares the sizes; the full path and
    // the two modification times are passed as its further texts.
    QWidget* row = SummaryCard::pathRow(
        PathText::lastComponent(conflict.path),
        tr("source ") + ByteText::of(conflict.sourceSize) + tr(" vs dest ") + ByteText::of(conflict.destSize),
        conflict.path, tr("modified ") + when(conflict.sourceModified) + tr(" vs ") + when(conflict.destModified));
    // The differs property records the case on the row. A differing row also colours its primary
    // and note labels orange, found by their object names.
    row->setProperty("differs", differs);
    if (differs) {
        for (const char* name : {"rowPrimary", "rowNote"})
            Typography::setColor(row->findChild<QLabel*>(QString::fromLatin1(name)), SystemColors::orange());
    }
    return row;
}

QWidget* PreFlightReportCards::buildSharedPlaces(const PreFlightReport& report)
{
    auto* card = new SummaryCard(tr("Files that share a place"), QStringLiteral("doc.text"), SystemColors::blue());
    card->setObjectName(QStringLiteral("sharedPlacesCard"));
    // Shared places use the same cap of five rows as conflicts.
    for (qsizetype i = 0; i < report.sharedPlaces.size() && i < review::kConflictRows; ++i) {
        const SharedPlace& shared = report.sharedPlaces.at(i);
        // The second text names the entry that already holds the place, or just "A folder" when
        // keptBy is absent.
        const QString takenBy = shared.keptBy ? *shared.keptBy + tr(" lands at ") + shared.place
                                              : tr("A folder lands at ") + shared.place;
        // An empty placedAs means no free name was found beside the place, so the row says the
        // file does not land.
        const QString lands = shared.placedAs.isEmpty()
            ? tr("does not land: every name beside it is taken")
            : tr("lands as ") + PathText::lastComponent(shared.placedAs);
        card->body()->addWidget(SummaryCard::pathRow(shared.relativePath, lands, takenBy));
    }
    if (report.sharedPlaces.size() > review::kConflictRows) {
        QLabel* more = Typography::label(tr("…and ") + ReviewText::count(report.sharedPlaces.size() - review::kConflictRows)
                                             + tr(" more"),
                                         TextStyle::caption, QFont::Normal, Tone::tertiary);
        more->setObjectName(QStringLiteral("moreSharedPlaces"));
        card->body()->addWidget(ReadingStop::around(more));
    }
    card->body()->addWidget(SummaryCard::footnote(
        tr("Each of these would land where another file of this migration lands. Both arrive: each one named here "
           "lands beside the other, under a name that says where it came from.")));
    return card;
}

QWidget* PreFlightReportCards::buildCloudOnly(const PreFlightReport& report)
{
    auto* card = new SummaryCard(tr("Cloud-only files (not migrated)"), QStringLiteral("cloud.fill"),
                                 QColor(0x30, 0xB0, 0xC7));
    card->setObjectName(QStringLiteral("cloudOnlyCard"));
    for (const GhostFileSummary& ghost : report.ghostFiles) {
        // Each provider row shows its placeholder count and only its first path, or nothing when
        // it has no paths.
        card->body()->addWidget(SummaryCard::row(ghost.provider,
                                                 ReviewText::count(ghost.count) + tr(" placeholders"),
                                                 ghost.paths.isEmpty() ? QString() : ghost.paths.first()));
    }
    card->body()->addWidget(
        SummaryCard::footnote(tr("These files exist only in the cloud and will re-sync after the migration.")));
    return card;
}

QWidget* PreFlightReportCards::buildUnlisted(const PreFlightReport& report)
{
    auto* card = new SummaryCard(tr("Cannot be moved"), QStringLiteral("exclamationmark.circle.fill"),
                                 SystemColors::orange());
    card->setObjectName(QStringLiteral("unlistedCard"));
    const qsizetype count = report.unlisted.size();
    // CountText gets both spellings here because the plural of "entry" is irregular.
    QLabel* summary = Typography::label(count == 1 ? tr("1 entry cannot be moved.")
                                                   : CountText::of(count, tr("entry"), tr("entries"))
                                                       + tr(" cannot be moved."),
                                        TextStyle::callout);
    summary->setObjectName(QStringLiteral("unlistedCount"));
    card->body()->addWidget(ReadingStop::around(summary));
    // Each by its own name: two that differ only in bytes that are not text read apart.
    for (qsizetype i = 0; i < std::min(count, review::kListedRows); ++i) {
        const AccountedEntry& entry = report.unlisted.at(i);
        QWidget* row = SummaryCard::pathRow(entry.path, entry.reason);
        row->setObjectName(QStringLiteral("unlistedRow"));
        card->body()->addWidget(row);
    }
    // With 7 entries, five rows are listed and this footnote reads "and 2 more".
    if (count > review::kListedRows)
        card->body()->addWidget(SummaryCard::footnote(tr("and ") + ReviewText::count(count - review::kListedRows)
                                                      + tr(" more, listed in the exported summary.")));
    card->body()->addWidget(SummaryCard::footnote(
        tr("They stay on this computer; both computers list them again when the migration ends.")));
    return card;
}

QWidget* PreFlightReportCards::buildConnection(const PreFlightReport& report)
{
    auto* card = new SummaryCard(tr("Connection"), ReviewText::transportSymbol(report.connectionType),
                                 SystemColors::accent(palette()));
    card->setObjectName(QStringLiteral("connectionCard"));
    card->body()->addWidget(
        SummaryCard::row(ReviewText::transport(report.connectionType), ReviewText::estimate(report.estimatedSeconds)));
    // The speed hint appears only when the current link is not Thunderbolt and a Thunderbolt link
    // is available.
    if (report.connectionType != ConnectionType::thunderbolt && report.thunderboltAvailable) {
        QLabel* hint = Typography::label(
            tr("Thunderbolt is available — connecting a cable will speed this up significantly."), TextStyle::caption,
            QFont::Normal, Tone::secondary);
        QWidget* line = review::iconLine(QStringLiteral("bolt.fill"), QColor(0xE6, 0xB4, 0x00), hint, "thunderboltHint");
        card->body()->addWidget(ReadingStop::around(line));
    }
    return card;
}

QWidget* PreFlightReportCards::buildExportError(const QString& message)
{
    // It names the file, and the folder it would have gone into: a name too long for a line is
    // shortened in its middle.
    auto* text = new WrappedElidedLabel(message);
    // The message is set in caption size and orange, and its icon line is wrapped in a ReadingStop
    // like the other texts.
    text->setObjectName(QStringLiteral("exportErrorText"));
    text->setFont(Typography::font(TextStyle::caption));
    Typography::setColor(text, SystemColors::orange());
    return ReadingStop::around(
        review::iconLine(QStringLiteral("exclamationmark.triangle.fill"), SystemColors::orange(), text, "exportError"));
}

} // namespace zuvo
