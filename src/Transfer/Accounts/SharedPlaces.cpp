#include "Transfer/Accounts/SharedPlaces.h"

#include <QHash>

#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

namespace zuvo {

namespace sharedplaces {
namespace {

// The longest file name, in bytes, that the file systems a home lies on take.
constexpr qsizetype kMaxNameBytes = 255;

qsizetype depthOf(const QString& tildePath)
{
    return tildePath.count(QLatin1Char('/'));
}

bool liesIn(const QString& folder, const QString& path)
{
    return path.startsWith(folder) && (path.size() == folder.size() || path.at(folder.size()) == QLatin1Char('/'));
}

// A folder the move fills from another folder of the source: its name as the destination has
// it, case-folded, and its depth below the home.
struct MergedFolder {
    QString name;
    QString folded;
    qsizetype depth = 0;
};

std::vector<MergedFolder> mergedFolders(const UserFolderMove& move)
{
    std::vector<MergedFolder> merged;
    for (const auto& [from, to] : move.moves()) {
        const QString folded = to.toCaseFolded();
        const bool known = std::any_of(merged.cbegin(), merged.cend(),
                                       [&](const MergedFolder& folder) { return folder.folded == folded; });
        if (!known)
            merged.push_back({to, folded, depthOf(to)});
    }
    return merged;
}

// An entry of the manifest that lands in a merged folder.
struct Claimant {
    QString relativePath;
    QString target;
    // The target case-folded: the place it claims.
    QString key;
    // The source folder it comes from into the merged folder: the one the move took it from, or
    // the merged folder as the source names it.
    QString origin;
    bool moved = false;
    // Its index among the files; -1 for a folder.
    qsizetype file = -1;
};

std::optional<Claimant> claimantOf(const QString& relativePath, const UserFolderMove& move,
                                   const std::vector<MergedFolder>& merged)
{
    const QString target = move.apply(relativePath);
    const MergedFolder* deepest = nullptr;
    QString key;
    for (const MergedFolder& folder : merged) {
        if (deepest && folder.depth <= deepest->depth)
            continue;
        if (!target.startsWith(folder.name, Qt::CaseInsensitive))
            continue;
        if (key.isNull())
            key = target.toCaseFolded();
        if (liesIn(folder.folded, key))
            deepest = &folder;
    }
    if (!deepest)
        return std::nullopt;
    // The source folder lies as deep below the home as the merged folder, and deeper by what
    // the move took off the path.
    const qsizetype originDepth = deepest->depth + depthOf(relativePath) - depthOf(target);
    qsizetype end = relativePath.indexOf(QLatin1Char('/'));
    for (qsizetype i = 0; i < originDepth && end >= 0; ++i)
        end = relativePath.indexOf(QLatin1Char('/'), end + 1);
    const QString origin = end < 0 ? relativePath : relativePath.left(end);
    return Claimant{relativePath, target, key, origin, target != relativePath};
}

// Every folder of a claimed place down to the merged folder it lies in, deepest first.
QStringList foldersOf(const QString& key, const std::vector<MergedFolder>& merged)
{
    qsizetype shallowest = 0;
    for (const MergedFolder& folder : merged) {
        if (liesIn(folder.folded, key))
            shallowest = std::max(shallowest, folder.depth);
    }
    QStringList folders;
    for (qsizetype slash = key.lastIndexOf(QLatin1Char('/')); slash > 1;
         slash = key.lastIndexOf(QLatin1Char('/'), slash - 1)) {
        const QString folder = key.left(slash);
        if (depthOf(folder) < shallowest)
            break;
        folders.append(folder);
    }
    return folders;
}

// A place of the merged folders and who claims it.
struct Place {
    // The files that land there, by index among the claimants.
    std::vector<qsizetype> files;
    // A folder of the migration lies there.
    bool folder = false;
    // The first source folder it was claimed from.
    QString origin;
    // It was claimed from two source folders.
    bool contested = false;
};

void removeLastCharacter(QString& text)
{
    text.chop(text.size() >= 2 && text.back().isLowSurrogate() ? 2 : 1);
}

// "<stem> (from <origin>[, <number>])<extension>", shortened to a name the file systems take:
// the stem first, then the origin, and the extension last.
QString besideName(QString stem, QString origin, int number, QString extension)
{
    const QString count = number > 1 ? QStringLiteral(", ") + QString::number(number) : QString();
    const auto name = [&] { return stem + QStringLiteral(" (from ") + origin + count + QLatin1Char(')') + extension; };
    while (name().toUtf8().size() > kMaxNameBytes) {
        if (stem.size() > 1)
            removeLastCharacter(stem);
        else if (origin.size() > 1)
            removeLastCharacter(origin);
        else
            removeLastCharacter(extension);
    }
    return name();
}

QString lastComponent(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The folder a path lies in, with its last "/".
QString folderOf(const QString& path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace
} // namespace sharedplaces

SharedPlaces SharedPlaces::find(const QList<File>& files, const QStringList& folders, const UserFolderMove& move,
                                const Earlier& earlier)
{
    using namespace sharedplaces;
    SharedPlaces plan;
    // A file an earlier run placed beside another stays there.
    std::map<QString, QString> stayBeside;
    for (const auto& [path, placedAs] : earlier.beside) {
        if (earlier.placed.contains(path))
            stayBeside.insert({path, placedAs});
    }
    if (move.isEmpty() && stayBeside.empty())
        return plan;

    const std::vector<MergedFolder> merged = mergedFolders(move);
    std::vector<Claimant> claimants;
    QHash<QString, Place> places;
    const auto claim = [&places](const QString& key, const QString& origin) -> Place& {
        Place& place = places[key];
        if (place.origin.isEmpty())
            place.origin = origin;
        else if (place.origin != origin)
            place.contested = true;
        return place;
    };
    QSet<QString> taken;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString& path = files.at(i).relativePath;
        if (const auto stays = stayBeside.find(path); stays != stayBeside.end()) {
            taken.insert(stays->second.toCaseFolded());
            continue;
        }
        std::optional<Claimant> claimant = claimantOf(path, move, merged);
        if (!claimant)
            continue;
        claimant->file = i;
        claim(claimant->key, claimant->origin).files.push_back(qsizetype(claimants.size()));
        for (const QString& folder : foldersOf(claimant->key, merged))
            claim(folder, claimant->origin).folder = true;
        claimants.push_back(std::move(*claimant));
    }
    QHash<QString, std::vector<qsizetype>> foldersByTarget;
    for (const QString& path : folders) {
        std::optional<Claimant> claimant = claimantOf(path, move, merged);
        if (!claimant)
            continue;
        claim(claimant->key, claimant->origin).folder = true;
        foldersByTarget[claimant->target].push_back(qsizetype(claimants.size()));
        claimants.push_back(std::move(*claimant));
    }

    // The one of several that keeps a place: one placed there before, else one that moved with
    // its kind, else the first by path.
    const auto keeperOf = [&](const std::vector<qsizetype>& among) {
        const auto rank = [&](qsizetype index) {
            const Claimant& claimant = claimants.at(size_t(index));
            const bool before = claimant.file >= 0 && earlier.placed.contains(claimant.relativePath);
            return std::tuple(!before, !claimant.moved, claimant.relativePath);
        };
        return *std::min_element(among.cbegin(), among.cend(),
                                 [&](qsizetype a, qsizetype b) { return rank(a) < rank(b); });
    };

    struct Beside {
        qsizetype claimant = 0;
        std::optional<QString> keptBy;
    };
    std::vector<Beside> beside;
    for (auto place = places.cbegin(); place != places.cend(); ++place) {
        if (!place->contested || place->files.empty())
            continue;
        // Where a folder lands, no file keeps the place.
        const qsizetype keeper = place->folder ? -1 : keeperOf(place->files);
        const std::optional<QString> keptBy =
            keeper < 0 ? std::nullopt : std::optional(claimants.at(size_t(keeper)).relativePath);
        for (const qsizetype file : place->files) {
            // What an earlier run put there stays.
            if (file == keeper || earlier.placed.contains(claimants.at(size_t(file)).relativePath))
                continue;
            beside.push_back({file, keptBy});
        }
    }
    // By path, so that the numbers go the same way on both computers.
    std::sort(beside.begin(), beside.end(), [&](const Beside& a, const Beside& b) {
        return claimants.at(size_t(a.claimant)).relativePath < claimants.at(size_t(b.claimant)).relativePath;
    });

    QHash<QString, int> numbers;
    for (const Beside& each : beside) {
        const Claimant& claimant = claimants.at(size_t(each.claimant));
        const qsizetype slash = claimant.target.lastIndexOf(QLatin1Char('/'));
        const QString folder = claimant.target.left(slash + 1);
        const QString name = claimant.target.mid(slash + 1);
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        const QString stem = dot > 0 ? name.left(dot) : name;
        const QString extension = dot > 0 ? name.mid(dot) : QString();
        const QString origin = lastComponent(claimant.origin);
        int& number = numbers[(folder + stem + QChar(0) + origin + QChar(0) + extension).toCaseFolded()];
        QString placedAs;
        QString key;
        do {
            placedAs = folder + besideName(stem, origin, ++number, extension);
            key = placedAs.toCaseFolded();
        } while (places.contains(key) || taken.contains(key));
        taken.insert(key);
        plan.m_beside.insert({claimant.relativePath, placedAs});
        plan.m_names.insert({claimant.relativePath, {folder, stem, origin, extension, number}});
        plan.m_entries.append({claimant.relativePath, files.at(claimant.file).categoryID, claimant.target, placedAs,
                               each.keptBy});
    }

    // Those an earlier run placed beside another, with the file that keeps their place now.
    for (const File& file : files) {
        const auto stays = stayBeside.find(file.relativePath);
        if (stays == stayBeside.end())
            continue;
        const QString place = move.apply(file.relativePath);
        std::optional<QString> keptBy;
        for (const qsizetype index : places.value(place.toCaseFolded()).files) {
            const Claimant& claimant = claimants.at(size_t(index));
            if (claimant.target == place && (!keptBy || claimant.relativePath < *keptBy))
                keptBy = claimant.relativePath;
        }
        plan.m_beside.insert(*stays);
        plan.m_entries.append({file.relativePath, file.categoryID, place, stays->second, keptBy});
    }
    std::sort(plan.m_entries.begin(), plan.m_entries.end(),
              [](const SharedPlace& a, const SharedPlace& b) { return a.relativePath < b.relativePath; });

    // What the plan claims where a file lands beside another, for the names tried after its own.
    QSet<QString> besideFolders;
    for (const auto& [path, placedAs] : plan.m_beside)
        besideFolders.insert(folderOf(placedAs.toCaseFolded()));
    for (auto place = places.cbegin(); place != places.cend(); ++place) {
        if (besideFolders.contains(folderOf(place.key())))
            plan.m_claimed.insert(place.key());
    }
    for (const QString& key : std::as_const(taken))
        plan.m_claimed.insert(key);

    for (const std::vector<qsizetype>& same : std::as_const(foldersByTarget)) {
        if (same.size() < 2)
            continue;
        const qsizetype keeper = keeperOf(same);
        for (const qsizetype folder : same) {
            if (folder != keeper)
                plan.m_givingWay.insert(claimants.at(size_t(folder)).relativePath);
        }
    }
    return plan;
}

QStringList SharedPlaces::besideNames(const QString& receivedPath, qsizetype count) const
{
    const auto placedAs = m_beside.find(receivedPath);
    if (placedAs == m_beside.end() || count <= 0)
        return {};
    QStringList names{placedAs->second};
    // One an earlier run placed keeps its name.
    const auto name = m_names.find(receivedPath);
    if (name == m_names.end())
        return names;
    const BesideName& how = name->second;
    // Every name the plan claims is passed over at most once, so this ends.
    for (int number = how.number + 1; names.size() < count; ++number) {
        const QString candidate =
            how.folder + sharedplaces::besideName(how.stem, how.origin, number, how.extension);
        if (candidate != names.constFirst() && !m_claimed.contains(candidate.toCaseFolded()))
            names.append(candidate);
    }
    return names;
}

SharedPlaces SharedPlaces::placedAt(const QString& receivedPath, const QString& placedAs) const
{
    SharedPlaces plan = *this;
    const auto beside = plan.m_beside.find(receivedPath);
    if (beside == plan.m_beside.end())
        return plan;
    beside->second = placedAs;
    plan.m_claimed.insert(placedAs.toCaseFolded());
    for (SharedPlace& entry : plan.m_entries) {
        if (entry.relativePath == receivedPath)
            entry.placedAs = placedAs;
    }
    return plan;
}

QString SharedPlaces::placed(const QString& receivedPath, const UserFolderMove& move) const
{
    if (!m_beside.empty()) {
        if (const auto beside = m_beside.find(receivedPath); beside != m_beside.end())
            return beside->second;
    }
    return move.apply(receivedPath);
}

} // namespace zuvo
