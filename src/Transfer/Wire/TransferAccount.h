#pragma once

#include "Platform/Json.h"
#include "Transfer/Wire/AccountedEntry.h"
#include "Transfer/Wire/PathRewrite.h"
#include "Transfer/Wire/SharedPlace.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace zuvo {

// One account of a finished transfer that both sides tell alike. The destination counts what
// landed: the files it wrote and their bytes, the files it kept instead (skipped), the files
// that failed on either side and the entries that did not move on purpose, which the source
// tells it as they happen, and what it found of each category besides: what of a category did
// not come out as it should though its files landed, and what is only worth knowing. The source
// adds the start and end of the run on its clock, and both host names and the link. Times are in
// whole seconds, as they travel.
//
// With its entries the account names every file issue, every entry not moved and every file
// that met an existing one, and gives each category's figures: both sides then show and log
// the same lists, whose lengths are the counts. The entries grow with the number of files, so
// they travel only in a payload, never in a header.
struct TransferAccount {
    using Entry = AccountedEntry;

    // A file that already existed on the destination, and what became of it there.
    struct Conflict {
        QString relativePath;
        QString categoryID;
        // "skipped" when the destination's file was kept, "overwritten" when it was replaced;
        // "kept" when a cancel left a file it had placed, because of what became of it since.
        QString resolution;
        // Kept, and what was kept looked like a copy of the source's file (the same size and
        // modification time). Told only when true; an earlier destination never tells it.
        std::optional<bool> keptCopy;
        // Why a cancel kept the file; an earlier peer tells none.
        std::optional<QString> reason;

        // Its own reading (beside it) asks for these keys and no others.
        static constexpr bool kReadsItsFieldsOnly = true;

        static void fields(auto& self, auto&& visit)
        {
            visit("relativePath", self.relativePath);
            visit("categoryID", self.categoryID);
            visit("resolution", self.resolution);
            visit("keptCopy", self.keptCopy);
            visit("reason", self.reason);
        }

        bool operator==(const Conflict&) const = default;
    };

    // One category's figures: what landed of it, what was kept, what failed and what did not
    // move, out of the files it was meant to move, and its issues besides the files.
    struct CategoryFigures {
        QString categoryID;
        QString categoryName;
        std::uint64_t bytesTransferred = 0;
        std::int64_t filesCompleted = 0;
        std::int64_t filesSkipped = 0;
        std::int64_t filesFailed = 0;
        std::int64_t notMoved = 0;
        std::int64_t totalFiles = 0;
        std::int64_t issues = 0;

        // Its own reading (beside it) asks for these keys and no others.
        static constexpr bool kReadsItsFieldsOnly = true;

        static void fields(auto& self, auto&& visit)
        {
            visit("categoryID", self.categoryID);
            visit("categoryName", self.categoryName);
            visit("bytesTransferred", self.bytesTransferred);
            visit("filesCompleted", self.filesCompleted);
            visit("filesSkipped", self.filesSkipped);
            visit("filesFailed", self.filesFailed);
            visit("notMoved", self.notMoved);
            visit("totalFiles", self.totalFiles);
            visit("issues", self.issues);
        }

        bool operator==(const CategoryFigures&) const = default;
    };

    struct Entries {
        // In the order the categories were sent.
        QList<CategoryFigures> categories;
        // The files that failed: each one of the files the transfer was meant to move.
        QList<Entry> fileIssues;
        QList<Entry> notMoved;
        QList<Conflict> conflicts;
        // The relative paths whose copy on the destination differs from the source's file.
        QStringList verificationMismatches;
        // Those of them that someone on the destination changed after they landed. Left out when
        // empty; a peer that does not know them tells none.
        QStringList changedSinceLanding;
        // What of a category did not come out as it should although its files landed (settings
        // kept instead of applied, a folder not made), each with what the user can do. Left out
        // when empty; a peer that does not know them tells none.
        QList<Entry> categoryIssues;
        // What is only worth knowing, such as an application whose data came but which is not
        // installed here. Left out when empty, as the issues are.
        QList<Entry> notes;
        // The files whose place on the destination another file of the transfer takes, and where
        // each landed instead. Left out when empty, as the issues are.
        QList<SharedPlace> sharedPlaces;

        // Its own reading (beside it) asks for these keys and no others.
        static constexpr bool kReadsItsFieldsOnly = true;

        static void fields(auto& self, auto&& visit)
        {
            visit("categories", self.categories);
            visit("fileIssues", self.fileIssues);
            visit("notMoved", self.notMoved);
            visit("conflicts", self.conflicts);
            visit("verificationMismatches", self.verificationMismatches);
            visit("changedSinceLanding", json::omittedWhenEmpty(self.changedSinceLanding));
            visit("categoryIssues", json::omittedWhenEmpty(self.categoryIssues));
            visit("notes", json::omittedWhenEmpty(self.notes));
            visit("sharedPlaces", json::omittedWhenEmpty(self.sharedPlaces));
        }

        bool operator==(const Entries&) const = default;
    };

    using PathRewrite = zuvo::PathRewrite;
    // The most rewrites, and files left as they were, an account lists: it travels in a frame
    // header. Those beyond are counted, and so are those whose text would pass
    // kMaxListedBytes.
    static constexpr qsizetype kMaxPathRewrites = 1000;
    static constexpr qsizetype kMaxListedBytes = 384 * 1024;
    // A peer's lists are not read beyond that either.
    static constexpr std::array<json::ListBound, 2> kListBounds{{
        {"pathRewrites", std::size_t(kMaxPathRewrites), "morePathRewrites"},
        {"notRewritten", std::size_t(kMaxPathRewrites), "moreNotRewritten"},
    }};

    std::uint64_t bytesTransferred = 0;
    std::int64_t filesCompleted = 0;
    std::int64_t filesSkipped = 0;
    // The files that failed; they are among the files the transfer was meant to move.
    std::int64_t filesFailed = 0;
    // The files the transfer was meant to move: those listed and those the source's listing
    // could not take, less those not moved.
    std::int64_t totalFiles = 0;
    // Files that already existed on the destination, kept or replaced.
    std::int64_t conflictsResolved = 0;
    // Entries not moved on purpose: not files to move, or gone or unreadable when their turn
    // came.
    std::int64_t notMoved = 0;
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> endedAt;
    // Empty when not known.
    QString sourceHostname;
    QString destinationHostname;
    // "Thunderbolt", "Ethernet", "Wi-Fi"; empty when the link could not be named.
    QString connectionType;
    std::optional<Entries> entries;
    // The destination's rewrites, the first ones of them, and how many more it made; an earlier
    // destination tells none.
    QList<PathRewrite> pathRewrites;
    std::optional<std::int64_t> morePathRewrites;
    // The received files that name the old home but were left as they were, with why (their
    // form counts lengths a home of another length would break), the first ones, and how many
    // more.
    QList<Entry> notRewritten;
    std::optional<std::int64_t> moreNotRewritten;

    // Names the two machines from one side: this one and its peer, by which of them sends.
    void nameMachines(bool thisIsSource, const QString& thisHost, const QString& peerHost);

    // Lists the first rewrites and files left as they were that the account carries, counting
    // the rest (and the rest the lists counted before).
    void listRewrites(const QList<PathRewrite>& rewrites, const QList<Entry>& leftAsTheyWere);

    // Seconds from start to end; nothing without both.
    std::optional<double> duration() const;

    // The account as a header carries it: without its entries.
    TransferAccount withoutEntries() const;

    // The account with every file its entries name by the path `place` gives for it: the
    // destination names files where they landed.
    TransferAccount withPathsAsPlaced(const std::function<QString(const QString&)>& place) const;

    // The account as the other computer told it, every text in it made plain as PeerText shows a
    // peer's: what this side shows and logs of it.
    TransferAccount plainTexts() const;

    // What one transfer holds, which no account of it can pass: the bytes of its files, its
    // files (those listed and those its listing could not take), all its entries (with its
    // folders and the entries it leaves out), and the same of each of its categories.
    struct Bounds {
        struct Share {
            quint64 bytes = 0;
            std::int64_t files = 0;
            std::int64_t entries = 0;
        };
        Share whole;
        std::map<QString, Share> categories;
    };
    // The account kept within what the transfer holds: no count below zero or beyond the files
    // or entries it counts, no more bytes than the files hold, and only the transfer's own
    // categories, each once and within its own share. What it had to cut, for the log: nothing
    // when the account was within them.
    TransferAccount withinBounds(const Bounds& bounds, QStringList* cut = nullptr) const;
    // The account with only the files of the transfer in its lists of files (issues, entries not
    // moved, conflicts, mismatches, places shared): each names a path `named` knows, and a place
    // shared lies in the home. What it had to leave out, for the log.
    TransferAccount withinPaths(const std::function<bool(const QString&)>& named, QStringList* cut = nullptr) const;

    // The bounds on the lists of an account a peer tells of a transfer of `entries` entries (its
    // files, its folders and those it lists as not taken or not moved): a list of entries names
    // each at most once, and the others are bounded as the rewrites are. A record that holds the
    // account bounds its own lists of files by them too.
    static std::vector<json::ListBound> listBoundsFor(qsizetype entries);
    // The account a peer sent as a payload, read within listBoundsFor(`entries`), its texts
    // plain; nothing when it does not decode.
    static std::optional<TransferAccount> fromPeer(QByteArrayView payload, qsizetype entries);

    // The account both sides show of one transfer: what landed, as the destination counts it
    // (`landed`, the destination's own account), under the start and end of the run on the
    // source's clock, both host names and the link (`sent`, the source's own account, its end
    // when it settles). Without entries on the destination's side, the larger count of failed
    // files holds: each side hears of every one, and an earlier destination may have missed one.
    static TransferAccount settled(const TransferAccount& landed, const TransferAccount& sent);

    // The link both sides' interfaces make up: the slower of the two when both are named (a
    // wired machine talking to one on Wi-Fi goes at Wi-Fi's pace), else whichever is named.
    static QString commonConnection(const QString& one, const QString& other);

    // A time as an account holds it: whole seconds, in UTC.
    static std::optional<QDateTime> wholeSeconds(const std::optional<QDateTime>& time);

    // Its own reading (beside it) asks for these keys and no others.
    static constexpr bool kReadsItsFieldsOnly = true;

    static void fields(auto& self, auto&& visit)
    {
        visit("bytesTransferred", self.bytesTransferred);
        visit("filesCompleted", self.filesCompleted);
        visit("filesSkipped", self.filesSkipped);
        visit("filesFailed", self.filesFailed);
        visit("totalFiles", self.totalFiles);
        visit("conflictsResolved", self.conflictsResolved);
        visit("notMoved", self.notMoved);
        visit("startedAt", self.startedAt);
        visit("endedAt", self.endedAt);
        visit("sourceHostname", self.sourceHostname);
        visit("destinationHostname", self.destinationHostname);
        visit("connectionType", self.connectionType);
        visit("entries", self.entries);
        visit("pathRewrites", json::omittedWhenEmpty(self.pathRewrites));
        visit("morePathRewrites", self.morePathRewrites);
        visit("notRewritten", json::omittedWhenEmpty(self.notRewritten));
        visit("moreNotRewritten", self.moreNotRewritten);
    }

    bool operator==(const TransferAccount&) const = default;
};

// Every key may be missing, at every level: a peer that leaves one out (a later or an earlier
// one) is read with that field at its default, never refused. Its lists of rewrites are read as
// listRewrites() keeps them, so that what this side passes on never says more.
void toJson(Json& json, const TransferAccount& value);
void fromJson(const Json& json, TransferAccount& value);
void fromJson(const Json& json, TransferAccount::Entry& value);
void fromJson(const Json& json, TransferAccount::Conflict& value);
void fromJson(const Json& json, TransferAccount::CategoryFigures& value);
void fromJson(const Json& json, TransferAccount::Entries& value);
void fromJson(const Json& json, SharedPlace& value);

} // namespace zuvo
