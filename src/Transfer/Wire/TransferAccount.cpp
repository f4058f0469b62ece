/*
 * Reads and writes a transfer's account on the wire, and reshapes an account for showing, logging
 * and merging. Every record is read leniently through its own field list, and the account's two
 * rewrite lists are then passed through listRewrites, which keeps only the first that fit the
 * count and byte budgets and counts the rest. A peer's account comes in through fromPeer: decoded
 * within listBoundsFor, then made plain. withinBounds and withinPaths each return a copy cut to
 * what the transfer holds and name what they cut. settled joins the destination's and the source's
 * accounts into the one both sides show.
 */
#include "Transfer/Wire/TransferAccount.h"

#include "Transfer/Wire/PeerText.h"

#include <QStringList>

#include <algorithm>
#include <limits>
#include <type_traits>
#include <utility>

namespace zuvo {

namespace {

// Reads the fields a record's list names that are there, leaving the others at their defaults.
template<typename Record>
void readLeniently(const Json& json, Record& value)
{
    const json::Reader r(json);
    Record::fields(value, [&r](const char* key, auto&& member) {
        // Asking has() first keeps a missing key away from get(), so the member keeps the value
        // the record was built with.
        if (r.has(key))
            r.get(key, member);
    });
}

// The first of `all` whose text fits the budget, no more than the most; the rest counted into
// `more`, which stays none when none is left out.
template<typename Record>
QList<Record> firstListed(const QList<Record>& all, std::optional<std::int64_t>& more)
{
    QList<Record> listed;
    // Counts the encoded text of each record in turn, including the one that breaks the budget.
    qsizetype bytes = 0;
    for (const Record& record : all) {
        bytes += json::encode(record).size();
        // The first record that would pass either limit ends the list, so smaller records after it
        // are counted, not listed. With three records of 200000 bytes each, the first is listed
        // (200000), the second brings 400000 past 393216 and stops it: one listed, two counted.
        if (listed.size() == TransferAccount::kMaxPathRewrites || bytes > TransferAccount::kMaxListedBytes)
            break;
        listed.append(record);
    }
    // A count the peer already gave is kept and added to, with a negative one taken as zero: a
    // told 5 with 1200 records of which 1000 are listed gives 205.
    const std::int64_t left = std::max<std::int64_t>(more.value_or(0), 0) + std::int64_t(all.size() - listed.size());
    // Nothing left out leaves the count as none rather than 0.
    more = left > 0 ? std::optional(left) : std::nullopt;
    return listed;
}

} // namespace

void toJson(Json& json, const TransferAccount& value)
{
    json::Writer w(json);
    // Every field goes through the same field list as the reading, with the omittedWhenEmpty
    // wrappers deciding which empty lists are left out.
    TransferAccount::fields(value, [&w](const char* key, const auto& member) { w.put(key, member); });
}

void fromJson(const Json& json, TransferAccount& value)
{
    readLeniently(json, value);
    // The lists as read are moved out, leaving the members empty, so that listRewrites fills them
    // afresh from what the peer sent.
    const QList<TransferAccount::PathRewrite> rewrites = std::exchange(value.pathRewrites, {});
    const QList<TransferAccount::Entry> left = std::exchange(value.notRewritten, {});
    value.listRewrites(rewrites, left);
}

// The nested records are read the same lenient way, so a key missing inside an entry, conflict,
// category or place shared never refuses the whole account.
void fromJson(const Json& json, TransferAccount::Entry& value)
{
    readLeniently(json, value);
}

void fromJson(const Json& json, TransferAccount::Conflict& value)
{
    readLeniently(json, value);
}

void fromJson(const Json& json, TransferAccount::CategoryFigures& value)
{
    readLeniently(json, value);
}

void fromJson(const Json& json, TransferAccount::Entries& value)
{
    readLeniently(json, value);
}

void fromJson(const Json& json, SharedPlace& value)
{
    readLeniently(json, value);
}

void TransferAccount::listRewrites(const QList<PathRewrite>& rewrites, const QList<Entry>& leftAsTheyWere)
{
    // Each list gets its own count and byte budget and its own count of the rest.
    pathRewrites = firstListed(rewrites, morePathRewrites);
    notRewritten = firstListed(leftAsTheyWere, moreNotRewritten);
}

TransferAccount TransferAccount::plainTexts() const
{
    // Paths get the longer PeerText::kMaxPath limit; names, identifiers, resolutions and reasons
    // get the message limit.
    const auto path = [](QString& text) { text = PeerText::plain(text, PeerText::kMaxPath); };
    const auto message = [](QString& text) { text = PeerText::plain(text); };
    const auto entry = [&](Entry& told) {
        path(told.path);
        message(told.categoryID);
        message(told.reason);
    };
    // Works on a copy; the account itself stays as it was told.
    TransferAccount account = *this;
    for (QString* name : {&account.sourceHostname, &account.destinationHostname, &account.connectionType})
        message(*name);
    for (PathRewrite& rewrite : account.pathRewrites) {
        path(rewrite.filePath);
        path(rewrite.originalValue);
        path(rewrite.rewrittenValue);
    }
    for (Entry& left : account.notRewritten)
        entry(left);
    // Without entries only the header texts and the rewrite lists need it.
    if (!account.entries)
        return account;
    Entries& entries = *account.entries;
    for (CategoryFigures& figures : entries.categories) {
        message(figures.categoryID);
        message(figures.categoryName);
    }
    for (QList<Entry>* list : {&entries.fileIssues, &entries.notMoved, &entries.categoryIssues, &entries.notes}) {
        for (Entry& told : *list)
            entry(told);
    }
    for (Conflict& conflict : entries.conflicts) {
        path(conflict.relativePath);
        message(conflict.categoryID);
        message(conflict.resolution);
        // The reason is optional, so the optional overload keeps an untold reason untold.
        conflict.reason = PeerText::plain(conflict.reason);
    }
    for (QStringList* mismatches : {&entries.verificationMismatches, &entries.changedSinceLanding}) {
        for (QString& mismatch : *mismatches)
            path(mismatch);
    }
    for (SharedPlace& shared : entries.sharedPlaces) {
        path(shared.relativePath);
        message(shared.categoryID);
        path(shared.place);
        path(shared.placedAs);
        // An absent keptBy (a folder keeps the place) stays absent.
        shared.keptBy = PeerText::plain(shared.keptBy, PeerText::kMaxPath);
    }
    return account;
}

namespace {

// Keeps `figure` within 0 and `most`, naming it in `cut` when it was not.
template<typename Figure>
void keepWithin(Figure& figure, std::uint64_t most, const QString& name, QStringList& cut)
{
    bool outside = false;
    // Only a signed figure can be below zero; bytesTransferred is unsigned and skips this step.
    if constexpr (std::is_signed_v<Figure>) {
        if (figure < 0) {
            figure = 0;
            outside = true;
        }
    }
    if (std::uint64_t(figure) > most) {
        // Capping `most` at the figure type's own maximum keeps the conversion back from wrapping:
        // a most of the largest uint64 gives an int64 figure the largest int64. A figure of 120
        // with a most of 100 becomes 100; a figure of -3 became 0 above; both are named.
        figure = Figure(std::min<std::uint64_t>(most, std::uint64_t(std::numeric_limits<Figure>::max())));
        outside = true;
    }
    if (outside)
        cut.append(name);
}

} // namespace

TransferAccount TransferAccount::withinBounds(const Bounds& bounds, QStringList* cut) const
{
    QStringList outside;
    TransferAccount account = *this;
    // Negative bounds count as zero, so a bound of -1 files cuts every file count above zero to
    // zero.
    const auto files = std::uint64_t(std::max<std::int64_t>(bounds.whole.files, 0));
    const auto entries = std::uint64_t(std::max<std::int64_t>(bounds.whole.entries, 0));
    keepWithin(account.bytesTransferred, bounds.whole.bytes, QStringLiteral("bytesTransferred"), outside);
    keepWithin(account.filesCompleted, files, QStringLiteral("filesCompleted"), outside);
    keepWithin(account.filesSkipped, files, QStringLiteral("filesSkipped"), outside);
    keepWithin(account.filesFailed, files, QStringLiteral("filesFailed"), outside);
    keepWithin(account.totalFiles, files, QStringLiteral("totalFiles"), outside);
    // Conflicts can only be among the transfer's files, so the file count bounds them too.
    keepWithin(account.conflictsResolved, files, QStringLiteral("conflictsResolved"), outside);
    // Entries not moved are bounded by entries, not files, since they need not be files to move.
    keepWithin(account.notMoved, entries, QStringLiteral("notMoved"), outside);
    if (account.entries) {
        QList<CategoryFigures> kept;
        QStringList seen;
        qsizetype strangers = 0;
        // Each category is taken by copy, its figures kept within in the copy, and only the copies
        // the transfer holds are put back; as_const keeps the loop from detaching the list.
        for (CategoryFigures figures : std::as_const(account.entries->categories)) {
            const auto share = bounds.categories.find(figures.categoryID);
            // A category the bounds do not name, and any later one repeating an ID already kept,
            // is dropped: with A, B, A and bounds naming only A, one A is kept and two are
            // counted.
            if (share == bounds.categories.end() || seen.contains(figures.categoryID)) {
                ++strangers;
                continue;
            }
            seen.append(figures.categoryID);
            // The names carry no category ID, so the same field cut in several categories becomes
            // one name after removeDuplicates below.
            const QString name = QStringLiteral("categories.");
            const auto categoryFiles = std::uint64_t(std::max<std::int64_t>(share->second.files, 0));
            keepWithin(figures.bytesTransferred, share->second.bytes, name + QStringLiteral("bytesTransferred"), outside);
            keepWithin(figures.filesCompleted, categoryFiles, name + QStringLiteral("filesCompleted"), outside);
            keepWithin(figures.filesSkipped, categoryFiles, name + QStringLiteral("filesSkipped"), outside);
            keepWithin(figures.filesFailed, categoryFiles, name + QStringLiteral("filesFailed"), outside);
            keepWithin(figures.totalFiles, categoryFiles, name + QStringLiteral("totalFiles"), outside);
            keepWithin(figures.notMoved, std::uint64_t(std::max<std::int64_t>(share->second.entries, 0)),
                       name + QStringLiteral("notMoved"), outside);
            // A category's issues have no share of their own and are held to the same 1000 as the
            // rewrite lists.
            keepWithin(figures.issues, std::uint64_t(kMaxPathRewrites), name + QStringLiteral("issues"), outside);
            kept.append(std::move(figures));
        }
        if (strangers > 0)
            outside.append(QString::number(strangers) + QStringLiteral(" categories the transfer does not hold"));
        account.entries->categories = std::move(kept);
    }
    // The same name appended from several categories is listed once.
    outside.removeDuplicates();
    // Cut is optional; a null pointer only skips the report.
    if (cut)
        *cut = std::move(outside);
    return account;
}

TransferAccount TransferAccount::withinPaths(const std::function<bool(const QString&)>& named, QStringList* cut) const
{
    TransferAccount account = *this;
    if (!account.entries)
        return account;
    QStringList outside;
    // Removes the records whose path `named` rejects and, when any went, logs how many: 10 file
    // issues with 3 unknown paths log "3 file issues".
    const auto keepNamed = [&](auto& list, const QString& what, auto pathOf) {
        const qsizetype before = list.size();
        list.removeIf([&](const auto& entry) { return !named(pathOf(entry)); });
        if (list.size() != before)
            outside.append(QString::number(before - list.size()) + QLatin1Char(' ') + what);
    };
    const auto pathOfEntry = [](const Entry& entry) { return entry.path; };
    Entries& lists = *account.entries;
    keepNamed(lists.fileIssues, QStringLiteral("file issues"), pathOfEntry);
    keepNamed(lists.notMoved, QStringLiteral("entries not moved"), pathOfEntry);
    keepNamed(lists.conflicts, QStringLiteral("conflicts"), [](const Conflict& conflict) { return conflict.relativePath; });
    keepNamed(lists.verificationMismatches, QStringLiteral("mismatches"), [](const QString& path) { return path; });
    // Where a file lands instead: a place of the home, and the file that keeps its place one of
    // the transfer's.
    const auto inHome = [](const QString& place) {
        // An empty place passes; any other must start with "~/" and hold no ".." segment, so
        // "~/Documents/../x" fails while "~/a..b/x" passes.
        return place.isEmpty()
            || (place.startsWith(QLatin1String("~/")) && !place.split(QLatin1Char('/')).contains(QLatin1String("..")));
    };
    keepNamed(lists.sharedPlaces, QStringLiteral("places shared"), [&](const SharedPlace& shared) {
        const bool sound = inHome(shared.place) && inHome(shared.placedAs) && (!shared.keptBy || named(*shared.keptBy));
        // A place shared that fails the check is judged by an empty path, so it stays only if
        // `named` accepts an empty path.
        return sound ? shared.relativePath : QString();
    });
    if (cut)
        *cut = std::move(outside);
    return account;
}

std::vector<json::ListBound> TransferAccount::listBoundsFor(qsizetype entries)
{
    // A negative count of entries is taken as zero, so every list of entries is then read as
    // empty.
    const std::size_t each = std::size_t(std::max<qsizetype>(entries, 0));
    const std::size_t capped = std::size_t(kMaxPathRewrites);
    std::vector<json::ListBound> bounds(kListBounds.begin(), kListBounds.end());
    for (const char* key : {"fileIssues", "notMoved", "conflicts", "verificationMismatches", "changedSinceLanding",
                            "sharedPlaces", "fileHashes"})
        bounds.push_back({key, each});
    for (const char* key : {"categories", "categoryIssues", "notes"})
        bounds.push_back({key, capped});
    return bounds;
}

std::optional<TransferAccount> TransferAccount::fromPeer(QByteArrayView payload, qsizetype entries)
{
    // A payload that does not decode within the bounds gives nothing; only a decoded account is
    // made plain.
    const std::optional<TransferAccount> account = json::tryDecode<TransferAccount>(payload, listBoundsFor(entries));
    if (!account)
        return std::nullopt;
    return account->plainTexts();
}

void TransferAccount::nameMachines(bool thisIsSource, const QString& thisHost, const QString& peerHost)
{
    // From the source, thisHost names the source and peerHost the destination; from the
    // destination, the other way round.
    sourceHostname = thisIsSource ? thisHost : peerHost;
    destinationHostname = thisIsSource ? peerHost : thisHost;
}

std::optional<double> TransferAccount::duration() const
{
    if (!startedAt || !endedAt)
        return std::nullopt;
    // From milliseconds: a start at 10:00:00 and an end at 10:01:30 give 90.0; an end before the
    // start gives a negative value.
    return double(startedAt->msecsTo(*endedAt)) / 1000.0;
}

TransferAccount TransferAccount::withoutEntries() const
{
    TransferAccount account = *this;
    account.entries.reset();
    return account;
}

TransferAccount TransferAccount::withPathsAsPlaced(const std::function<QString(const QString&)>& place) const
{
    // Only the paths in the entries' lists are mapped; the rewrite lists and the places shared
    // keep their paths as they were.
    TransferAccount account = *this;
    if (!account.entries)
        return account;
    Entries& entries = *account.entries;
    for (QList<Entry>* list : {&entries.fileIssues, &entries.notMoved, &entries.categoryIssues, &entries.notes}) {
        for (Entry& entry : *list)
            entry.path = place(entry.path);
    }
    for (Conflict& conflict : entries.conflicts)
        conflict.relativePath = place(conflict.relativePath);
    for (QStringList* mismatches : {&entries.verificationMismatches, &entries.changedSinceLanding}) {
        for (QString& path : *mismatches)
            path = place(path);
    }
    return account;
}

TransferAccount TransferAccount::settled(const TransferAccount& landed, const TransferAccount& sent)
{
    // What landed comes from the destination's own account; the times, the source's name and the
    // link come from the sent one.
    TransferAccount account = landed;
    account.startedAt = sent.startedAt;
    account.endedAt = sent.endedAt;
    account.sourceHostname = sent.sourceHostname;
    // The destination names itself in its own account; the source's name for it only fills the
    // gap.
    if (account.destinationHostname.isEmpty())
        account.destinationHostname = sent.destinationHostname;
    account.connectionType = commonConnection(sent.connectionType, landed.connectionType);
    // With entries the destination's lists stand and its count is kept; without them, a sent 4
    // against a landed 3 gives 4.
    if (!account.entries)
        account.filesFailed = std::max(sent.filesFailed, landed.filesFailed);
    return account;
}

QString TransferAccount::commonConnection(const QString& one, const QString& other)
{
    // Slowest first.
    static const QStringList kByPace{QStringLiteral("Wi-Fi"), QStringLiteral("Ethernet"), QStringLiteral("Thunderbolt")};
    const qsizetype first = kByPace.indexOf(one);
    const qsizetype second = kByPace.indexOf(other);
    // A name not on the list is taken as it is when the other is not on it either, so two unknown
    // names give `one`; an unknown against "Ethernet" gives "Ethernet".
    if (first < 0)
        return second < 0 ? one : other;
    if (second < 0)
        return one;
    // The lower index is the slower link: "Ethernet" (1) with "Wi-Fi" (0) gives "Wi-Fi".
    return kByPace.at(std::min(first, second));
}

std::optional<QDateTime> TransferAccount::wholeSeconds(const std::optional<QDateTime>& time)
{
    if (!time || !time->isValid())
        return std::nullopt;
    // The milliseconds are dropped, so 12:00:05.750 is held as 12:00:05 UTC.
    return QDateTime::fromSecsSinceEpoch(time->toSecsSinceEpoch(), Qt::UTC);
}

} // namespace zuvo
