/*
 * Keeps the run's disk side of receiving. Write jobs go to one IncomingFileWriter through
 * submit(): a small one runs inline when nothing is in flight, the rest on a worker in order. A
 * shared, locked record lists the folders made below the home, and m_placed lists what was placed,
 * by target. Requests go to the privileged helper when files belong to another account. On a
 * cancel, removePlaced() stops writing, waits for the last write, and removes placed files newest
 * first on the worker. It then hands what it could not remove to the helper, settles leftovers,
 * and removes made folders last, deepest first.
 */
#include "Transfer/Destination/ReceivedFiles.h"

#include "Helpers/HelperRequests.h"
#include "Platform/ConfinedFolder.h"
#include "Platform/FileSystemIdentity.h"
#include "Platform/FolderNames.h"
#include "Platform/Log.h"
#include "Platform/PathText.h"
#include "Platform/SystemErrorText.h"
#include "Transfer/Files/MDMSafetyChecker.h"
#include "Transfer/Model/ConflictOutcome.h"
#include "Transfer/TransferLog.h"
#include "Transfer/Wire/TransferError.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

namespace {

// The account that is to own what this process itself makes for `owner`, when it acts for
// another account: only root does, and anyone else's files stay its own.
std::optional<AccountIdentity> accountOf(const std::optional<QString>& owner)
{
    // Only a process with effective uid 0 takes on another account; without an owner nothing is
    // taken on.
    if (!owner || ::geteuid() != 0)
        return std::nullopt;
    return AccountIdentity::named(*owner);
}

// What is at a path now, the entry itself: its status, or the errno of what kept it from sight.
struct Found {
    int error = 0;
    struct stat info {};
};

// What is at `path` below `home`, its folder reached as placing reaches it, as `account` when
// this process acts for it.
Found lookAt(const QString& home, const QString& path, const std::optional<AccountIdentity>& account)
{
    Found found;
    // A system_error from taking the identity or opening the parent also ends as found.error, so
    // callers read a single errno either way.
    try {
        const FileSystemIdentity acting(account);
        const auto [folder, name] = ConfinedFolder::openParent(home, path);
        // AT_SYMLINK_NOFOLLOW: a link at the path is looked at itself, not what it leads to.
        if (::fstatat(folder.fd(), name.constData(), &found.info, AT_SYMLINK_NOFOLLOW) != 0)
            found.error = errno;
    } catch (const std::system_error& error) {
        found.error = error.code().value();
    }
    return found;
}

bool isGone(int error)
{
    // ENOTDIR counts as gone: a non-folder stands where a folder on the way was, so nothing is at
    // the path.
    return error == ENOENT || error == ENOTDIR;
}

// What the cancel's clean-up made of a folder the transfer made.
struct Emptied {
    enum class Outcome {
        // No folder is there any more: removed now, or gone before.
        gone,
        // Something is in it, and it stays.
        holds,
        // It could not be removed, for `reason`.
        failed,
    };
    Outcome outcome = Outcome::gone;
    QString reason;
    // Of one that could not be removed: it was seen to be there.
    bool seen = false;
};

// Whether the folder `name` in `parent` holds anything, itself and not what a link there leads to;
// false when it cannot be told.
bool holdsEntries(int parent, const QByteArray& name)
{
    // O_NOFOLLOW makes the open fail on a link. A failed open's negative fd is passed on, and only
    // an opened one is closed.
    const int fd = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool holds = folderHoldsEntries(fd);
    if (fd >= 0)
        ::close(fd);
    return holds;
}

// Removes each of `folders` below `home` while it is empty, in the order given (the deepest
// first), reached as placing reaches them and as `account` when this process acts for it; never
// what is in one. One that the account owns and may not write in, and that the transfer made
// (`made`), is made writable for the moment, as removing a file is.
std::vector<Emptied> removeEmptyFolders(const QString& home, const QStringList& folders, const QSet<QString>& made,
                                        const std::optional<AccountIdentity>& account)
{
    std::vector<Emptied> emptied;
    emptied.reserve(size_t(folders.size()));
    for (const QString& folder : folders) {
        int error = 0;
        try {
            const FileSystemIdentity acting(account);
            const auto [parent, name] = ConfinedFolder::openParent(home, folder);
            // AT_REMOVEDIR removes only an empty folder; one that holds something fails with
            // ENOTEMPTY or EEXIST.
            if (::unlinkat(parent.fd(), name.constData(), AT_REMOVEDIR) != 0)
                error = errno;
            struct stat status {};
            // The parent's path: for /home/u/a/b this is /home/u/a. `made` holds full paths, so
            // only a parent the transfer made qualifies.
            const QString above = folder.left(folder.lastIndexOf(QLatin1Char('/')));
            // The retry needs three things: removal was refused, the parent is the account's own,
            // and adding owner write to its mode worked. The old mode is put back whatever the
            // retry did.
            if (error == EACCES && made.contains(above) && ::fstat(parent.fd(), &status) == 0
                && status.st_uid == FileSystemIdentity::ownerFor(account)
                && ::fchmod(parent.fd(), (status.st_mode & 07777) | S_IWUSR) == 0) {
                error = ::unlinkat(parent.fd(), name.constData(), AT_REMOVEDIR) == 0 ? 0 : errno;
                ::fchmod(parent.fd(), status.st_mode & 07777);
            }
            // Whatever else keeps it, a folder that holds something stays for that.
            if (error != 0 && error != ENOTEMPTY && error != EEXIST && !isGone(error)
                && holdsEntries(parent.fd(), name))
                error = ENOTEMPTY;
        } catch (const std::system_error& failure) {
            // The way to it is gone, or out of reach: whether it is still there is not known.
            if (isGone(failure.code().value()))
                emptied.push_back({Emptied::Outcome::gone, {}, false});
            else
                emptied.push_back({Emptied::Outcome::failed, QString::fromUtf8(failure.what()), false});
            // The catch has already recorded this folder's outcome, so the mapping below is
            // skipped.
            continue;
        }
        // A file or a link in its place is no folder of the transfer's.
        if (error == 0 || isGone(error))
            emptied.push_back({Emptied::Outcome::gone, {}, false});
        else if (error == ENOTEMPTY || error == EEXIST)
            emptied.push_back({Emptied::Outcome::holds, {}, false});
        else
            emptied.push_back({Emptied::Outcome::failed, systemErrorText(error), true});
    }
    return emptied;
}

} // namespace

ReceivedFiles::ReceivedFiles(Receiving receiving, HelperInstaller& helper, LifetimeGuard::Token alive)
    : m_placement(std::move(receiving.placement))
    , m_guarded(receiving.guarded)
    , m_helper(helper)
    , m_helperOwner(std::move(receiving.owner))
    , m_alive(std::move(alive))
{
}

// Only the placement, guarding and owner change. The writer, journal and made-folder record stay
// as configure() set them.
void ReceivedFiles::receiveInto(Receiving receiving)
{
    m_placement = std::move(receiving.placement);
    m_guarded = receiving.guarded;
    m_helperOwner = std::move(receiving.owner);
}

void ReceivedFiles::configure(std::shared_ptr<TemporaryJournal> journal)
{
    m_journal = journal;
    // The writer gets the journal, the home and the acting account, then a watch that notes each
    // folder it makes.
    m_writer->setJournal(std::move(journal));
    m_writer->setHome(m_placement.rule.homeFolder(), accountOf(m_helperOwner));
    {
        // note() reads `home` under the same lock.
        const QMutexLocker locked(&m_madeFolders->lock);
        m_madeFolders->home = m_placement.rule.homeFolder();
    }
    // The lambda holds the shared record, not this object, so notes still land wherever the writer
    // calls it.
    m_writer->setFolderWatch([made = m_madeFolders](const QString& folder) { made->note(folder); });
}

void ReceivedFiles::MadeFolders::note(const QString& folder)
{
    const QMutexLocker locked(&lock);
    // Kept as a ~/ path. A folder outside the home, or one already known, is not noted again.
    // madeNow holds the full path of what this run made.
    const QString place = PathText::tildePath(folder, home);
    if (!place.startsWith(QLatin1String("~/")) || known.contains(place))
        return;
    known.insert(place);
    inOrder.append(place);
    madeNow.insert(folder);
}

QStringList ReceivedFiles::madeFolders() const
{
    const QMutexLocker locked(&m_madeFolders->lock);
    return m_madeFolders->inOrder;
}

std::function<bool(const QString&)> ReceivedFiles::madeByThisRun() const
{
    // The predicate shares the record, so it sees folders noted after it was made.
    return [made = m_madeFolders](const QString& folder) {
        const QMutexLocker locked(&made->lock);
        return made->madeNow.contains(folder);
    };
}

bool ReceivedFiles::madeFolder(const QString& place) const
{
    const QMutexLocker locked(&m_madeFolders->lock);
    return m_madeFolders->known.contains(place);
}

// An earlier run's folders go ahead of this run's own. Only ~/ paths are kept, and only the first
// of each. madeNow is not touched, so madeByThisRun() still names only this run's.
void ReceivedFiles::takeUpMadeFolders(const QStringList& made)
{
    const QMutexLocker locked(&m_madeFolders->lock);
    QStringList inOrder;
    QSet<QString> known;
    const auto add = [&inOrder, &known](const QString& place) {
        if (place.startsWith(QLatin1String("~/")) && !known.contains(place)) {
            known.insert(place);
            inOrder.append(place);
        }
    };
    for (const QString& place : made)
        add(place);
    for (const QString& place : std::as_const(m_madeFolders->inOrder))
        add(place);
    m_madeFolders->known = std::move(known);
    m_madeFolders->inOrder = std::move(inOrder);
}

bool ReceivedFiles::refuses(const std::optional<QString>& target) const
{
    // A missing target is always refused. With guarding on, a path MDMSafetyChecker rejects is
    // refused too.
    return !target || (m_guarded && !MDMSafetyChecker::isPathSafe(*target));
}

QCoro::Task<bool> ReceivedFiles::writesThroughHelper()
{
    // Without an owner, everything is written by this process and the helper is never asked.
    if (!m_helperOwner)
        co_return false;
    const std::shared_ptr<ZuvoHelperProtocol> helper = co_await whileAlive(m_alive, m_helper.getHelperIfAvailable());
    co_return bool(helper);
}

QCoro::Task<std::vector<ConflictResolver::Found>> ReceivedFiles::lookThroughHelper(QStringList targets)
{
    // Each entry stays unknown when the helper is absent, fails, or answers with a different
    // count.
    std::vector<ConflictResolver::Found> found(size_t(targets.size()), ConflictResolver::Found::unknown());
    if (!co_await writesThroughHelper())
        co_return found;
    HelperRequests helper(m_helper);
    QCoro::Task<std::pair<HelperReply, QList<HelperFileStatus>>> asking =
        helper.statusOfFiles(std::move(targets), *m_helperOwner);
    const auto [reply, statuses] = co_await whileAlive(m_alive, std::move(asking));
    if (!reply.success || size_t(statuses.size()) != found.size())
        co_return found;
    for (size_t i = 0; i < found.size(); ++i) {
        const HelperFileStatus& status = statuses.at(qsizetype(i));
        // A status without `exists` leaves its entry unknown.
        if (status.exists)
            found[i] = *status.exists ? ConflictResolver::Found::something(status.modified, status.size)
                                      : ConflictResolver::Found::nothing();
    }
    co_return found;
}

QCoro::Task<std::optional<QString>> ReceivedFiles::takeUpThroughHelper(QString temporary, quint64 length)
{
    if (!co_await writesThroughHelper())
        co_return QStringLiteral("the privileged helper does not answer");
    HelperRequests helper(m_helper);
    QCoro::Task<std::pair<HelperReply, quint64>> asking =
        helper.continueTemporaryFile(std::move(temporary), length, *m_helperOwner);
    const HelperReply reply = (co_await whileAlive(m_alive, std::move(asking))).first;
    // On failure the helper's own message is passed on when it gave one.
    if (reply.success)
        co_return std::nullopt;
    co_return reply.message.value_or(QStringLiteral("the privileged helper could not take it up"));
}

QCoro::Task<std::optional<QString>> ReceivedFiles::makeFoldersAboveThroughHelper(QString path)
{
    const QString home = m_placement.rule.homeFolder();
    const QString place = PathText::tildePath(path, home);
    // Only what lies below the home: the helper refuses anything else.
    if (!place.startsWith(QLatin1String("~/")))
        co_return std::nullopt;
    // For ~/a/b/c.txt the names are a, b and c.txt. The loop asks for ~/a, then ~/a/b, and never
    // the last name.
    const QStringList names = place.mid(2).split(QLatin1Char('/'));
    QString above = QStringLiteral("~");
    for (qsizetype i = 0; i + 1 < names.size(); ++i) {
        above += QLatin1Char('/') + names.at(i);
        const QString folder = PathText::expandTilde(above, home);
        // A folder the helper already made or confirmed in this run is not asked for again.
        if (m_foldersThroughHelper.contains(folder))
            continue;
        const HelperReply reply = (co_await askToMakeFolder(folder)).first;
        if (!reply.success)
            co_return reply.message.value_or(QStringLiteral("The privileged helper could not make the folder ")
                                             + folder);
    }
    co_return std::nullopt;
}

QCoro::Task<std::pair<HelperReply, HelperMadeFolder>> ReceivedFiles::makeFolderThroughHelper(QString folder)
{
    // The folders above come first; their problem comes back as a failed reply with an empty
    // HelperMadeFolder.
    if (std::optional<QString> problem = co_await makeFoldersAboveThroughHelper(folder))
        co_return std::pair(HelperReply{false, std::move(problem)}, HelperMadeFolder());
    co_return co_await askToMakeFolder(std::move(folder));
}

QCoro::Task<std::pair<HelperReply, HelperMadeFolder>> ReceivedFiles::askToMakeFolder(QString folder)
{
    HelperRequests helper(m_helper);
    QCoro::Task<std::pair<HelperReply, HelperMadeFolder>> making =
        helper.makeFolder(folder, m_helperOwner.value_or(QString()));
    std::pair<HelperReply, HelperMadeFolder> answer = co_await whileAlive(m_alive, std::move(making));
    if (answer.first.success) {
        // Any success marks the folder as known to the helper. Only one the helper reports as made
        // is noted as made by the transfer.
        m_foldersThroughHelper.insert(folder);
        if (answer.second.made)
            m_madeFolders->note(folder);
    }
    co_return answer;
}

void ReceivedFiles::recordPlaced(const QString& receivedPath, const QString& target, std::optional<DiskState> state,
                                 bool replaced)
{
    // A target placed again updates its entry where it stands, keeping its place in the order.
    if (const auto known = m_placedAt.constFind(target); known != m_placedAt.cend()) {
        m_placed[*known] = Placed{receivedPath, target, state};
        return;
    }
    // A replacing placing at a target this run never recorded is not recorded now, so a cancel
    // leaves it alone.
    if (replaced)
        return;
    // The index is taken before the push, so it points at the new entry.
    m_placedAt.insert(target, m_placed.size());
    m_placed.push_back(Placed{receivedPath, target, state});
}

void ReceivedFiles::notePlacedStates(const std::map<QString, std::optional<DiskState>>& states,
                                     const std::map<QString, DiskState>& handedOverAs)
{
    // Targets this run did not place are skipped. A known state updates the entry. An empty one
    // marks the file as taken by the run, with the state it was handed over as when one is given,
    // else the state it landed with.
    for (const auto& [target, state] : states) {
        const auto known = m_placedAt.constFind(target);
        if (known == m_placedAt.cend())
            continue;
        Placed& placed = m_placed[*known];
        if (state) {
            placed.state = state;
            continue;
        }
        placed.taken = true;
        // What it was as it was handed over tells it where the hand-over holds it; else what it
        // was as it landed.
        if (const auto handed = handedOverAs.find(target); handed != handedOverAs.end())
            placed.state = handed->second;
    }
}

QList<HandedOverFile> ReceivedFiles::takenByTheRun() const
{
    QList<HandedOverFile> files;
    for (const Placed& file : m_placed) {
        // A taken file without a known state is left out.
        if (file.taken && file.state)
            files.append({file.receivedPath, *file.state});
    }
    return files;
}

QStringList ReceivedFiles::placedPaths() const
{
    QStringList paths;
    paths.reserve(qsizetype(m_placed.size()));
    for (const Placed& file : m_placed)
        paths.append(file.target);
    return paths;
}

ReceivedFiles::Write ReceivedFiles::submit(Job job, bool small)
{
    // Once closed, every submission gets a ready future carrying transferInterrupted, and its job
    // never runs.
    if (m_closed) {
        m_lastWrite = QtFuture::makeReadyFuture(
            Outcome<>::capture([] { throw TransferError::transferInterrupted(); }));
        return m_lastWrite;
    }
    // One operation at a time: a small one runs here only when nothing is in flight.
    // A future that was never started counts as finished; a chained one is not valid until
    // it runs, so validity says nothing here.
    if (small && m_lastWrite.isFinished()) {
        // Runs on the caller's thread. Success shares the ready m_succeeded future, and a failure
        // gets a ready future of its own carrying it.
        Outcome<> outcome = Outcome<>::capture([&] { job(*m_writer); });
        m_lastWrite = outcome.failed() ? QtFuture::makeReadyFuture(std::move(outcome)) : m_succeeded;
        return m_lastWrite;
    }
    // The worker runs the jobs in order: none waits for the one before it.
    m_lastWrite = m_worker.run([writer = m_writer, job = std::move(job)]() mutable {
        return Outcome<>::capture([&] { job(*writer); });
    });
    return m_lastWrite;
}

QCoro::Task<> ReceivedFiles::run(Job job, bool small)
{
    const Write write = submit(std::move(job), small);
    Outcome<> outcome = co_await whileAlive(m_alive, write);
    outcome.take();
}

QCoro::Task<> ReceivedFiles::runToGiveBack(Job job)
{
    // Before the close this is just run(). After it, submit() would refuse, so the job goes
    // straight to the worker, behind whatever was started before.
    if (!m_closed) {
        co_await run(std::move(job), false);
        co_return;
    }
    // The worker runs what was started before first.
    QFuture<Outcome<>> givingBack = m_worker.run([writer = m_writer, job = std::move(job)]() mutable {
        return Outcome<>::capture([&] { job(*writer); });
    });
    Outcome<> outcome = co_await whileAlive(m_alive, givingBack);
    outcome.take();
}

QCoro::Task<QList<TemporaryJournal::Aside>> ReceivedFiles::removeLeftovers(std::optional<QString> keep)
{
    if (!m_journal)
        co_return QList<TemporaryJournal::Aside>();
    // Shared so the job fills it on the writer's side and this coroutine reads it after the wait.
    auto leftovers = std::make_shared<IncomingFileWriter::Leftovers>();
    // Made outside the co_await: GCC 12 destroys a capturing lambda inside the awaited
    // expression twice.
    const Write removing =
        submit([keep, leftovers](IncomingFileWriter& writer) { *leftovers = writer.removeLeftovers(keep); }, true);
    Outcome<> outcome = co_await whileAlive(m_alive, removing);
    // The writer stopped for a cancel, whose clean-up removes them.
    if (outcome.failed())
        co_return QList<TemporaryJournal::Aside>();
    // Only what this process could not deal with reaches the helper.
    co_return co_await settleThroughHelper(std::move(*leftovers));
}

QCoro::Task<QList<TemporaryJournal::Aside>> ReceivedFiles::settleThroughHelper(IncomingFileWriter::Leftovers leftovers)
{
    // Files kept aside are logged and returned; the journal entries for them are left alone here.
    QList<TemporaryJournal::Aside> kept = std::move(leftovers.keptAside);
    for (const TemporaryJournal::Aside& aside : std::as_const(kept)) {
        qCWarning(lcTransferEngine, "%s stays as %s: a removal ended midway left it aside, and a new file has its name",
                  Log::privateUtf8(aside.path).constData(), Log::privateUtf8(aside.name).constData());
    }
    // The helper is asked only with an owner and a journal, and only when something is left that
    // this process could not reach.
    if (!m_helperOwner || !m_journal || (leftovers.stubborn.isEmpty() && leftovers.asidesOutOfReach.isEmpty()))
        co_return kept;
    HelperRequests helper(m_helper);
    // A stubborn temporary file leaves the journal only once the helper has removed it.
    for (const QString& temporary : std::as_const(leftovers.stubborn)) {
        const HelperReply reply = co_await whileAlive(m_alive, helper.removeFile(temporary, *m_helperOwner));
        if (reply.success)
            m_journal->settle(temporary);
    }
    for (const TemporaryJournal::Aside& aside : std::as_const(leftovers.asidesOutOfReach)) {
        QCoro::Task<std::pair<HelperReply, HelperFileStatus>> putting =
            helper.placeFile(aside.asidePath(), aside.path, *m_helperOwner);
        const auto [reply, found] = co_await whileAlive(m_alive, std::move(putting));
        // Put back: settled. Something already at the path: the file is reported as kept aside and
        // its entry settled. Otherwise the aside file is looked for.
        if (reply.success) {
            m_journal->settleAside(aside);
        } else if (found.exists.value_or(false)) {
            kept.append(aside);
            m_journal->settleAside(aside);
        } else {
            // Gone meanwhile, or not to be reached now: only one still there stays written down.
            QCoro::Task<std::pair<HelperReply, QList<HelperFileStatus>>> looking =
                helper.statusOfFiles({aside.asidePath()}, *m_helperOwner);
            const auto [answer, statuses] = co_await whileAlive(m_alive, std::move(looking));
            // Only a definite absence settles the entry; an unknown answer keeps it for later.
            if (answer.success && statuses.size() == 1 && statuses.first().exists == false)
                m_journal->settleAside(aside);
        }
    }
    // Compacted once, after all settles.
    m_journal->compact();
    co_return kept;
}

QCoro::Task<ReceivedFiles::Undone> ReceivedFiles::removePlaced(QList<HandedOverFile::Withdrawn> withdrawn,
                                                               std::function<void()> untilReadsEnd)
{
    using Outcome = Cleared::Outcome;
    // No new writes are accepted, and the one in flight is waited for, so the worker's removals
    // run after it.
    stopWriting();
    if (!m_lastWrite.isFinished()) {
        const Write inFlight = m_lastWrite;
        co_await whileAlive(m_alive, inFlight);
    }
    // The record is emptied here, and the removals work from the local copy.
    m_placedAt.clear();
    // Newest first.
    std::vector<Placed> placed = std::exchange(m_placed, {});
    // Newest first: a target placed last is looked at first.
    std::reverse(placed.begin(), placed.end());
    QHash<QString, HandedOverFile::Withdrawn> heldBack;
    // Keyed by relativePath, which is matched against each file's receivedPath.
    for (HandedOverFile::Withdrawn& file : withdrawn)
        heldBack.insert(file.relativePath, std::move(file));
    // Writing has stopped, so nothing else uses the writer now; the removals run on its worker.
    auto clear = [writer = m_writer, placed, heldBack, home = m_placement.rule.homeFolder(), untilReadsEnd,
                  account = accountOf(m_helperOwner)] {
        writer->close();
        if (untilReadsEnd)
            untilReadsEnd();
        std::vector<Cleared> cleared;
        cleared.reserve(placed.size());
        for (const Placed& file : placed) {
            // A file the hand-over already withdrew keeps that outcome: removed stays removed,
            // kept stays kept, anything else is failed. It is not looked at again.
            if (const auto held = heldBack.constFind(file.receivedPath); held != heldBack.cend()) {
                using Withdrawn = HandedOverFile::Withdrawn::Outcome;
                cleared.push_back({held->outcome == Withdrawn::removed ? Outcome::removed
                                       : held->outcome == Withdrawn::kept ? Outcome::kept
                                                                          : Outcome::failed,
                                   held->reason});
                continue;
            }
            const Found found = lookAt(home, file.target, account);
            // What the run took from where it landed went with it; what the person moved or
            // renamed is theirs, wherever it is now.
            if (isGone(found.error)) {
                const QString moved = QString::fromLatin1(ConflictOutcome::kNotWhereItLanded);
                cleared.push_back(file.taken ? Cleared{Outcome::removed, {}} : Cleared{Outcome::kept, moved});
                continue;
            }
            if (!file.state) {
                cleared.push_back({Outcome::failed, QStringLiteral("what it was when it landed is not known")});
                continue;
            }
            // A second name the person gave it keeps it: removing this one would not take it away.
            if (found.error == 0 && S_ISREG(found.info.st_mode) && DiskState::of(found.info) == *file.state
                && found.info.st_nlink > 1) {
                cleared.push_back({Outcome::kept, QString::fromLatin1(ConflictOutcome::kHasAnotherName)});
                continue;
            }
            // The writer compares against the recorded state before removing, and clearedBy() maps
            // its outcome.
            cleared.push_back(clearedBy(writer->removeUnchanged(file.target, *file.state)));
        }
        return cleared;
    };
    QFuture<std::vector<Cleared>> clearing = m_worker.run(std::move(clear));
    std::vector<Cleared> cleared = co_await whileAlive(m_alive, clearing);
    // Made for another account, in its home: the helper clears what this process could not.
    if (m_helperOwner) {
        std::vector<Placed> stubborn;
        std::vector<size_t> at;
        for (size_t i = 0; i < placed.size(); ++i) {
            // cleared and placed line up index by index: the job pushes one entry per file, in
            // order.
            const bool stubbornHere = cleared[i].outcome == Outcome::failed && placed[i].state;
            if (stubbornHere && !heldBack.contains(placed[i].receivedPath)) {
                stubborn.push_back(placed[i]);
                at.push_back(i);
            }
        }
        if (!stubborn.empty()) {
            // The result is keyed by index into `stubborn`; `at` maps each index back to its place
            // in `placed`.
            const std::map<size_t, Cleared> helped = co_await clearThroughHelper(std::move(stubborn));
            for (const auto& [index, outcome] : helped)
                cleared[at[index]] = outcome;
        }
    }
    Undone undone;
    for (size_t i = 0; i < placed.size(); ++i) {
        const Placed& file = placed[i];
        const Cleared& outcome = cleared[i];
        switch (outcome.outcome) {
        case Outcome::removed:
            undone.removed.append(file.receivedPath);
            break;
        case Outcome::kept:
            qCInfo(lcTransferEngine, "Kept %s, which the cancelled transfer placed: %s",
                   Log::privateUtf8(file.target).constData(), Log::privateUtf8(outcome.reason).constData());
            undone.kept.append({file.receivedPath, outcome.reason});
            break;
        case Outcome::keptAside:
            qCInfo(lcTransferEngine, "Kept %s as %s: it changed after it arrived, and a new file took its name",
                   Log::privateUtf8(file.target).constData(), Log::privateUtf8(outcome.reason).constData());
            undone.keptAside.append({file.receivedPath, outcome.reason});
            break;
        case Outcome::notCopied:
            qCWarning(lcTransferEngine,
                      "Removed %s as another program opened it, and could not put a copy back in its place (%s); "
                      "what could be copied is at %s",
                      Log::privateUtf8(file.target).constData(), Log::privateUtf8(outcome.reason).constData(),
                      Log::privateUtf8(outcome.keptAs.isEmpty() ? QStringLiteral("no place") : outcome.keptAs)
                          .constData());
            undone.notCopied.append({file.receivedPath, outcome.reason, outcome.keptAs});
            break;
        case Outcome::failed:
            qCWarning(lcTransferEngine, "Cannot remove %s, which the cancelled transfer placed: %s",
                      Log::privateUtf8(file.target).constData(), Log::privateUtf8(outcome.reason).constData());
            undone.stayed.append({file.receivedPath, outcome.reason});
            break;
        }
    }
    // Leftovers are removed after the placed files, on the same worker, with nothing kept.
    const QFuture<IncomingFileWriter::Leftovers> removingLeftovers =
        m_worker.run([writer = m_writer] { return writer->removeLeftovers(std::nullopt); });
    IncomingFileWriter::Leftovers leftovers = co_await whileAlive(m_alive, removingLeftovers);
    undone.earlierAsides = co_await settleThroughHelper(std::move(leftovers));
    // Last, once what was in them is gone.
    undone.folders = co_await removeMadeFolders();
    co_return undone;
}

QCoro::Task<ReceivedFiles::FoldersUndone> ReceivedFiles::removeMadeFolders()
{
    using Outcome = Emptied::Outcome;
    FoldersUndone undone;
    QStringList places = madeFolders();
    if (places.isEmpty())
        co_return undone;
    const QString home = m_placement.rule.homeFolder();
    // The deepest first: a folder is empty only once the folders in it are gone.
    std::stable_sort(places.begin(), places.end(), [](const QString& a, const QString& b) {
        return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
    });
    QStringList folders;
    folders.reserve(places.size());
    for (const QString& place : std::as_const(places))
        folders.append(PathText::expandTilde(place, home));
    const QFuture<std::vector<Emptied>> removing =
        m_worker.run([home, folders, made = QSet<QString>(folders.cbegin(), folders.cend()),
                      account = accountOf(m_helperOwner)] { return removeEmptyFolders(home, folders, made, account); });
    std::vector<Emptied> emptied = co_await whileAlive(m_alive, removing);

    // Made for another account, in its home: the helper removes what this process could not, and
    // then what held only that.
    bool stubborn = false;
    QSet<QString> aboveStubborn;
    for (size_t i = 0; i < emptied.size(); ++i) {
        if (emptied[i].outcome != Outcome::failed)
            continue;
        stubborn = true;
        const QString& folder = folders.at(qsizetype(i));
        // Every folder above a failed one and below the home is noted. For /home/u/a/b/c with home
        // /home/u, that gives /home/u/a/b and /home/u/a; the loop stops at the slash that ends the
        // home.
        for (qsizetype slash = folder.lastIndexOf(QLatin1Char('/')); slash > home.size();
             slash = folder.lastIndexOf(QLatin1Char('/'), slash - 1))
            aboveStubborn.insert(folder.left(slash));
    }
    if (m_helperOwner && stubborn && co_await writesThroughHelper()) {
        HelperRequests helper(m_helper);
        QStringList unseen;
        std::vector<size_t> unseenAt;
        for (size_t i = 0; i < emptied.size(); ++i) {
            const QString& folder = folders.at(qsizetype(i));
            // A folder that held something is retried only if it lies above a failed one, since it
            // may have held only that.
            const bool held = emptied[i].outcome == Outcome::holds && aboveStubborn.contains(folder);
            if (emptied[i].outcome != Outcome::failed && !held)
                continue;
            QCoro::Task<std::pair<HelperReply, bool>> asking = helper.removeEmptyFolder(folder, *m_helperOwner);
            const auto [reply, holds] = co_await whileAlive(m_alive, std::move(asking));
            // Success means gone, and a "holds" answer means it stays. Any other failure is looked
            // at again below, to tell whether it is still there.
            if (reply.success) {
                emptied[i] = {Outcome::gone, {}, false};
            } else if (holds) {
                emptied[i] = {Outcome::holds, {}, false};
            } else {
                const QString why = reply.message.value_or(QStringLiteral("the privileged helper could not remove it"));
                emptied[i] = {Outcome::failed, why, false};
                unseen.append(folder);
                unseenAt.push_back(i);
            }
        }
        // What could not be removed is named only where the helper sees it still.
        for (qsizetype first = 0; first < unseen.size(); first += kHelperLookBatch) {
            const QStringList batch = unseen.mid(first, kHelperLookBatch);
            QCoro::Task<std::pair<HelperReply, QList<HelperFileStatus>>> looking =
                helper.statusOfFiles(batch, *m_helperOwner);
            const auto [reply, statuses] = co_await whileAlive(m_alive, std::move(looking));
            if (!reply.success || statuses.size() != batch.size())
                continue;
            for (qsizetype j = 0; j < batch.size(); ++j) {
                Emptied& folder = emptied[unseenAt[size_t(first + j)]];
                // A definite absence makes the folder gone, and a definite presence marks it seen;
                // an unknown answer changes nothing.
                if (statuses.at(j).exists == false)
                    folder = {Outcome::gone, {}, false};
                else if (statuses.at(j).exists == true)
                    folder.seen = true;
            }
        }
    }

    for (size_t i = 0; i < emptied.size(); ++i) {
        const Emptied& folder = emptied[i];
        const QString& place = places.at(qsizetype(i));
        // Gone folders are listed. Failed and seen ones are listed as stayed. Failed unseen ones
        // are only logged, and folders that hold something are not reported.
        if (folder.outcome == Outcome::gone) {
            undone.gone.append(place);
        } else if (folder.outcome == Outcome::failed && folder.seen) {
            qCWarning(lcTransferEngine, "Cannot remove the folder %s, which the cancelled transfer made: %s",
                      Log::privateUtf8(place).constData(), Log::privateUtf8(folder.reason).constData());
            undone.stayed.append({place, folder.reason});
        } else if (folder.outcome == Outcome::failed) {
            qCWarning(lcTransferEngine,
                      "Cannot remove the folder %s, which the cancelled transfer made, nor see whether it is there: %s",
                      Log::privateUtf8(place).constData(), Log::privateUtf8(folder.reason).constData());
        }
    }
    qCInfo(lcTransferEngine, "Of the %lld folders the cancelled transfer made, %lld are gone",
           qlonglong(places.size()), qlonglong(undone.gone.size()));
    co_return undone;
}

QCoro::Task<std::map<size_t, ReceivedFiles::Cleared>> ReceivedFiles::clearThroughHelper(std::vector<Placed> files)
{
    using Outcome = Cleared::Outcome;
    // What the helper tells is at each now, when it tells.
    std::vector<std::optional<HelperFileStatus>> found(files.size());
    // Statuses are asked in batches. A batch that fails leaves its entries empty, and those files
    // go straight to the removal request.
    if (co_await writesThroughHelper()) {
        HelperRequests helper(m_helper);
        for (size_t first = 0; first < files.size(); first += size_t(kHelperLookBatch)) {
            const size_t last = std::min(files.size(), first + size_t(kHelperLookBatch));
            QStringList targets;
            for (size_t i = first; i < last; ++i)
                targets.append(files[i].target);
            QCoro::Task<std::pair<HelperReply, QList<HelperFileStatus>>> asking =
                helper.statusOfFiles(std::move(targets), *m_helperOwner);
            const auto [reply, statuses] = co_await whileAlive(m_alive, std::move(asking));
            if (!reply.success || size_t(statuses.size()) != last - first)
                continue;
            for (size_t i = first; i < last; ++i)
                found[i] = statuses.at(qsizetype(i - first));
        }
    }
    std::map<size_t, Cleared> cleared;
    for (size_t i = 0; i < files.size(); ++i) {
        const Placed& file = files[i];
        const std::optional<HelperFileStatus>& status = found[i];
        // A definite absence maps as in removePlaced(): removed if the run took the file,
        // otherwise kept as moved.
        if (status && status->exists == false) {
            cleared[i] = file.taken ? Cleared{Outcome::removed, {}}
                                    : Cleared{Outcome::kept, QString::fromLatin1(ConflictOutcome::kNotWhereItLanded)};
            continue;
        }
        // A missing link count counts as one, so only a known second link keeps the file.
        if (status && status->state == file.state && status->links.value_or(1) > 1) {
            cleared[i] = {Outcome::kept, QString::fromLatin1(ConflictOutcome::kHasAnotherName)};
            continue;
        }
        // Removals go one file at a time, each awaited before the next.
        const IncomingFileWriter::Removal removal = co_await removePlacedThroughHelper(file);
        cleared[i] = clearedBy(removal);
    }
    co_return cleared;
}

ReceivedFiles::Cleared ReceivedFiles::clearedBy(const IncomingFileWriter::Removal& removal)
{
    using Outcome = Cleared::Outcome;
    switch (removal.outcome) {
    case IncomingFileWriter::Removal::Outcome::removed:
        return {Outcome::removed, {}};
    case IncomingFileWriter::Removal::Outcome::changed:
        return {Outcome::kept, QString::fromLatin1(ConflictOutcome::kChangedSinceItLanded)};
    case IncomingFileWriter::Removal::Outcome::inUse:
        return {Outcome::kept, QString::fromLatin1(ConflictOutcome::kOpenElsewhere)};
    case IncomingFileWriter::Removal::Outcome::unheld:
        return {Outcome::kept, QString::fromLatin1(ConflictOutcome::kNotHeld)};
    case IncomingFileWriter::Removal::Outcome::keptAside:
        return {Outcome::keptAside, removal.keptAs};
    case IncomingFileWriter::Removal::Outcome::copied:
        // A copy made back without a reason counts as a whole copy; with a reason, as a copy in
        // part.
        return {Outcome::kept, QString::fromLatin1(removal.reason.isEmpty() ? ConflictOutcome::kCopiedBack
                                                                             : ConflictOutcome::kCopiedBackInPart)};
    case IncomingFileWriter::Removal::Outcome::notCopied:
        return {Outcome::notCopied, removal.reason, removal.keptAs};
    case IncomingFileWriter::Removal::Outcome::failed:
        break;
    }
    // A failed removal, and any outcome not listed, ends as failed with the removal's reason.
    return {Outcome::failed, removal.reason};
}

QCoro::Task<IncomingFileWriter::Removal> ReceivedFiles::removePlacedThroughHelper(const Placed& file)
{
    using Outcome = IncomingFileWriter::Removal::Outcome;
    HelperRequests helper(m_helper);
    // The hidden name it stands under for the moment is written down first, so that a removal
    // ended midway leaves it to be given its name back.
    const QByteArray name = QFile::encodeName(PathText::lastComponent(file.target));
    const TemporaryJournal::Aside aside{file.target,
                                        QFile::decodeName(AsideRemoval::asideNameFor(name.constData()).c_str())};
    // When the journal cannot record the aside name, the helper is not asked at all.
    if (m_journal && !m_journal->recordAside(aside)) {
        co_return IncomingFileWriter::Removal{Outcome::failed,
                                              QStringLiteral("the journal of the transfer cannot be written"), {}};
    }
    // One request that compares and removes where the file is: between a look and a removal
    // the person could save over it. A helper older than that request removes nothing.
    QCoro::Task<std::pair<HelperReply, HelperRemoval>> removing =
        helper.removeUnchangedFile(file.target, *file.state, aside.name, *m_helperOwner);
    const auto [reply, removal] = co_await whileAlive(m_alive, std::move(removing));
    // The entry is settled once the request has ended, whatever the reply.
    if (m_journal)
        m_journal->settleAside(aside);
    if (reply.success)
        co_return IncomingFileWriter::Removal{Outcome::removed, {}, {}};
    const QString why = reply.message.value_or(QString());
    // The first matching case decides: unheld, then the copy states, then kept aside, then in use,
    // then changed.
    if (removal.unheld)
        co_return IncomingFileWriter::Removal{Outcome::unheld, why, {}};
    if (removal.copy == HelperRemoval::Copy::whole)
        co_return IncomingFileWriter::Removal{Outcome::copied, {}, {}};
    if (removal.copy == HelperRemoval::Copy::withoutStatus)
        co_return IncomingFileWriter::Removal{Outcome::copied, why, {}};
    if (removal.copy == HelperRemoval::Copy::notMade)
        co_return IncomingFileWriter::Removal{Outcome::notCopied, why, removal.keptAs.value_or(QString())};
    if (removal.keptAs)
        co_return IncomingFileWriter::Removal{Outcome::keptAside, {}, *removal.keptAs};
    if (removal.inUse)
        co_return IncomingFileWriter::Removal{Outcome::inUse, {}, {}};
    if (removal.changed)
        co_return IncomingFileWriter::Removal{Outcome::changed, {}, {}};
    co_return IncomingFileWriter::Removal{
        Outcome::failed, reply.message.value_or(QStringLiteral("the privileged helper could not remove it")), {}};
}

} // namespace zuvo
