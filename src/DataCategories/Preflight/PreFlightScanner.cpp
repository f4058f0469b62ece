#include "DataCategories/Preflight/PreFlightScanner.h"

#include "Platform/CodePointOrder.h"
#include "Platform/ExtendedAttributes.h"

#include <QCoroFuture>
#include <QFile>
#include <QtConcurrent>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace zuvo {

// The walk's helpers are file-local; the named namespace keeps them apart from the other
// sources compiled in the same batch.
namespace preflightscan {
namespace {

using Node = PreFlightDirectoryNode;
using NodeStatus = PreFlightDirectoryNode::NodeStatus;

struct ExclusionRule {
    // The folder name that triggers the rule, compared exactly.
    QString name;
    QString label;
    // When not empty, one of these must sit next to the folder; one starting with "." stands
    // for any entry with that extension.
    QStringList requiredSibling;
    QString regenerationHint;
};

const std::vector<ExclusionRule>& exclusionRules()
{
    static const std::vector<ExclusionRule> rules{
        {QStringLiteral("node_modules"), QStringLiteral("node_modules/"), {},
         QStringLiteral("Run `npm install` (or `yarn install`) after migrating.")},
        {QStringLiteral(".venv"), QStringLiteral(".venv/"), {},
         QStringLiteral("Run `python -m venv .venv && pip install -r requirements.txt`.")},
        {QStringLiteral("venv"), QStringLiteral("venv/"), {},
         QStringLiteral("Run `python -m venv venv && pip install -r requirements.txt`.")},
        {QStringLiteral("__pycache__"), QStringLiteral("__pycache__/"), {},
         QStringLiteral("Auto-regenerated on next Python run.")},
        {QStringLiteral("DerivedData"), QStringLiteral("DerivedData/"), {},
         QStringLiteral("Xcode rebuilds DerivedData on next project open.")},
        {QStringLiteral("build"), QStringLiteral("build/"), {QStringLiteral("Package.swift"), QStringLiteral(".xcodeproj")},
         QStringLiteral("Rebuild from Xcode or run `swift build`.")},
        {QStringLiteral("Pods"), QStringLiteral("Pods/"), {QStringLiteral("Podfile")}, QStringLiteral("Run `pod install`.")},
        {QStringLiteral(".build"), QStringLiteral(".build/"), {QStringLiteral("Package.swift")},
         QStringLiteral("Run `swift build`.")},
        {QStringLiteral("target"), QStringLiteral("target/"), {QStringLiteral("Cargo.lock"), QStringLiteral("Cargo.toml")},
         QStringLiteral("Run `cargo build`.")},
        {QStringLiteral(".gradle"), QStringLiteral(".gradle/"), {},
         QStringLiteral("Auto-regenerated on next Gradle build.")},
        {QStringLiteral(".git"), QStringLiteral(".git/"), {}, QStringLiteral("Re-clone from the remote with `git clone`.")},
        {QStringLiteral(".next"), QStringLiteral(".next/"), {}, QStringLiteral("Run `next build` (or `npm run build`).")},
        {QStringLiteral(".nuxt"), QStringLiteral(".nuxt/"), {}, QStringLiteral("Run `nuxt build`.")},
        {QStringLiteral(".cache"), QStringLiteral(".cache/"), {}, QStringLiteral("Auto-regenerated on next tool run.")},
        {QStringLiteral(".npm"), QStringLiteral(".npm/"), {},
         QStringLiteral("Auto-regenerated; `npm install` repopulates.")},
    };
    return rules;
}

struct GhostMarker {
    const char* provider;
    const char* attribute;
};

// The first marker a file carries names its provider.
constexpr std::array kGhostMarkers{
    GhostMarker{"iCloud", "com.apple.icloud.itemDownloadStatus"},
    GhostMarker{"Dropbox", "com.dropbox.attrs"},
    GhostMarker{"OneDrive", "com.microsoft.OneDrive"},
};

constexpr qsizetype kGhostSamples = 100;

const QString kUserFiles = QStringLiteral("userFiles");
const QString kApplicationData = QStringLiteral("applicationData");

struct Totals {
    qint64 files = 0;
    qint64 bytes = 0;

    Totals& operator+=(const Totals& other)
    {
        files += other.files;
        bytes += other.bytes;
        return *this;
    }
};

struct GhostTally {
    qint64 count = 0;
    QStringList samples;
};

struct ProviderOrder {
    bool operator()(const QString& a, const QString& b) const { return codePointLess(a, b); }
};

using GhostMap = std::map<QString, GhostTally, ProviderOrder>;

// What one category's walk found; also the running aggregate handed down the walk.
struct CategoryWalk {
    Totals moving;
    QList<Node> rootNodes;
    QList<ExclusionSummary> exclusions;
    GhostMap ghosts;
};

struct Entry {
    QString name;
    bool statusRead = false;
    struct stat status {};
};

QString joinPath(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString withoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QString lastComponent(const QString& path)
{
    const QString trimmed = withoutTrailingSlashes(path);
    if (trimmed == QLatin1String("/"))
        return trimmed;
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

QString parentFolder(const QString& path)
{
    const QString trimmed = withoutTrailingSlashes(path);
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : trimmed.left(slash);
}

// The text after the last dot of a name; a name that only starts with a dot has none.
QString pathExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? QString() : name.mid(dot + 1);
}

bool exists(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0;
}

std::optional<QDateTime> modificationDate(const struct stat& status)
{
    return QDateTime::fromSecsSinceEpoch(qint64(status.st_mtim.tv_sec), Qt::UTC);
}

// The entries of a folder in the order the file system gives them, each with its own status
// (links not followed) when asked for; nothing when the folder cannot be opened.
std::optional<std::vector<Entry>> listFolder(const QString& folder, bool includeHidden, bool readStatus)
{
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return std::nullopt;
    std::vector<Entry> entries;
    while (const dirent* item = ::readdir(dir)) {
        const char* raw = item->d_name;
        if (std::strcmp(raw, ".") == 0 || std::strcmp(raw, "..") == 0)
            continue;
        if (!includeHidden && raw[0] == '.')
            continue;
        Entry entry;
        entry.name = QFile::decodeName(raw);
        if (readStatus)
            entry.statusRead = ::fstatat(::dirfd(dir), raw, &entry.status, AT_SYMLINK_NOFOLLOW) == 0;
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return entries;
}

bool siblingFound(const QString& sibling, const QString& parent)
{
    if (!sibling.startsWith(QLatin1Char('.')))
        return exists(joinPath(parent, sibling));
    const auto listing = listFolder(parent, true, false);
    if (!listing)
        return false;
    const QString extension = sibling.mid(1);
    return std::any_of(listing->begin(), listing->end(),
                       [&](const Entry& entry) { return pathExtension(entry.name) == extension; });
}

const ExclusionRule* matchExclusionRule(const QString& name, const QString& parent)
{
    for (const ExclusionRule& rule : exclusionRules()) {
        if (rule.name != name)
            continue;
        if (rule.requiredSibling.isEmpty())
            return &rule;
        for (const QString& sibling : rule.requiredSibling) {
            if (siblingFound(sibling, parent))
                return &rule;
        }
    }
    return nullptr;
}

// Regular files below a folder, hidden entries and what lies below them left out.
Totals summariseDirectory(const QString& folder)
{
    Totals totals;
    const auto listing = listFolder(folder, false, true);
    if (!listing)
        return totals;
    for (const Entry& entry : *listing) {
        if (!entry.statusRead)
            continue;
        if (S_ISREG(entry.status.st_mode)) {
            totals.files += 1;
            totals.bytes += qint64(entry.status.st_size);
        } else if (S_ISDIR(entry.status.st_mode)) {
            totals += summariseDirectory(joinPath(folder, entry.name));
        }
    }
    return totals;
}

std::optional<QString> nearestProjectName(const QString& folder)
{
    static const std::array markers{QStringLiteral("package.json"), QStringLiteral("Cargo.toml"),
                                    QStringLiteral("Package.swift"), QStringLiteral("Podfile")};
    for (const QString& marker : markers) {
        if (exists(joinPath(folder, marker)))
            return lastComponent(folder);
    }
    const auto listing = listFolder(folder, true, false);
    if (!listing)
        return std::nullopt;
    for (const Entry& entry : *listing) {
        if (pathExtension(entry.name) == QLatin1String("xcodeproj"))
            return entry.name.left(entry.name.lastIndexOf(QLatin1Char('.')));
    }
    return std::nullopt;
}

std::optional<QString> ghostProvider(const QString& path)
{
    for (const GhostMarker& marker : kGhostMarkers) {
        if (ExtendedAttributes::has(path, QString::fromLatin1(marker.attribute)))
            return QString::fromLatin1(marker.provider);
    }
    return std::nullopt;
}

class CategoryWalker {
public:
    explicit CategoryWalker(const QString& homeFolder)
        : m_home(homeFolder)
    {
    }

    CategoryWalk walk(const QStringList& paths) const
    {
        CategoryWalk result;
        for (const QString& path : paths) {
            const QString absolute = resolve(path);
            struct stat status {};
            if (::stat(QFile::encodeName(absolute).constData(), &status) != 0)
                continue;
            result.rootNodes.append(S_ISDIR(status.st_mode) ? rootFolder(absolute, path, result)
                                                            : rootFile(absolute, path, result));
        }
        return result;
    }

private:
    // "~" at the start stands for the home folder (also when no "/" follows it); a path that is
    // not absolute lies in the home folder.
    QString resolve(const QString& path) const
    {
        if (path.startsWith(QLatin1Char('~')))
            return m_home + path.mid(1);
        if (path.startsWith(QLatin1Char('/')))
            return path;
        return joinPath(m_home, path);
    }

    Node rootFolder(const QString& absolute, const QString& path, CategoryWalk& aggregate) const
    {
        const QString name = lastComponent(path);
        if (const ExclusionRule* rule = matchExclusionRule(name, parentFolder(absolute)))
            return excluded(absolute, path, name, *rule, aggregate);
        std::vector<Node> children;
        const Totals totals = listChildren(absolute, path, 1, aggregate, &children);
        return Node{path, name, true, totals.files, totals.bytes, std::nullopt, std::move(children),
                    NodeStatus::included, std::nullopt};
    }

    // Placeholders are looked for below the roots only.
    static Node rootFile(const QString& absolute, const QString& path, CategoryWalk& aggregate)
    {
        struct stat status {};
        const bool read = ::lstat(QFile::encodeName(absolute).constData(), &status) == 0;
        const qint64 size = read ? qint64(status.st_size) : 0;
        aggregate.moving += Totals{1, size};
        return Node{path, lastComponent(path), false, 1, size, read ? modificationDate(status) : std::nullopt,
                    std::nullopt, NodeStatus::included, std::nullopt};
    }

    // Lists a folder's non-hidden entries, counts every file below it at any depth and returns
    // the sums over its child nodes. Child nodes are kept in `nodes` when it is given; folders
    // among them keep their own children while `remainingDepth` is at least 1.
    static Totals listChildren(const QString& folder, const QString& nodePath, int remainingDepth,
                               CategoryWalk& aggregate, std::vector<Node>* nodes)
    {
        auto listing = listFolder(folder, false, true);
        if (!listing)
            return {};
        std::stable_sort(listing->begin(), listing->end(),
                         [](const Entry& a, const Entry& b) { return codePointLess(a.name, b.name); });
        Totals sum;
        for (const Entry& entry : *listing) {
            const QString absolute = joinPath(folder, entry.name);
            const QString childPath = nodePath + QLatin1Char('/') + entry.name;
            const bool isFolder = entry.statusRead && S_ISDIR(entry.status.st_mode);
            if (!isFolder) {
                const qint64 size = entry.statusRead ? qint64(entry.status.st_size) : 0;
                aggregate.moving += Totals{1, size};
                sum += Totals{1, size};
                const std::optional<QString> provider = ghostProvider(absolute);
                if (provider)
                    noteGhost(*provider, absolute, aggregate);
                if (nodes) {
                    nodes->push_back(Node{childPath, entry.name, false, 1, size,
                                          entry.statusRead ? modificationDate(entry.status) : std::nullopt,
                                          std::nullopt, provider ? NodeStatus::ghost : NodeStatus::included,
                                          std::nullopt});
                }
                continue;
            }
            if (const ExclusionRule* rule = matchExclusionRule(entry.name, folder)) {
                Node node = excluded(absolute, childPath, entry.name, *rule, aggregate);
                sum += Totals{node.fileCount, node.totalBytes};
                if (nodes)
                    nodes->push_back(std::move(node));
                continue;
            }
            Node node{childPath, entry.name, true, 0, 0, std::nullopt, std::nullopt, NodeStatus::included,
                      std::nullopt};
            Totals below;
            if (nodes && remainingDepth >= 1) {
                std::vector<Node> children;
                below = listChildren(absolute, childPath, remainingDepth - 1, aggregate, &children);
                node.children = std::move(children);
            } else {
                // Deeper levels are counted but not kept.
                below = listChildren(absolute, childPath, 0, aggregate, nullptr);
            }
            node.fileCount = below.files;
            node.totalBytes = below.bytes;
            sum += below;
            if (nodes)
                nodes->push_back(std::move(node));
        }
        return sum;
    }

    // A regenerable folder is summarised, not walked. It still moves, so its files count
    // toward what the category sends; the report lists it so the user can leave it behind.
    static Node excluded(const QString& absolute, const QString& nodePath, const QString& name,
                         const ExclusionRule& rule, CategoryWalk& aggregate)
    {
        const Totals stats = summariseDirectory(absolute);
        aggregate.exclusions.append(ExclusionSummary{nodePath, rule.label, stats.files, stats.bytes,
                                                     rule.regenerationHint, nearestProjectName(parentFolder(absolute))});
        aggregate.moving += stats;
        return Node{nodePath, name, true, stats.files, stats.bytes, std::nullopt, std::vector<Node>{},
                    NodeStatus::excluded, std::nullopt};
    }

    static void noteGhost(const QString& provider, const QString& absolute, CategoryWalk& aggregate)
    {
        GhostTally& tally = aggregate.ghosts[provider];
        if (tally.samples.size() < kGhostSamples)
            tally.samples.append(absolute);
        tally.count += 1;
    }

    QString m_home;
};

std::optional<QString> detailsLine(const QString& categoryID, const QStringList& applicationNames)
{
    if (categoryID != kApplicationData)
        return std::nullopt;
    const QString line = applicationNames.mid(0, 3).join(QStringLiteral(", "));
    if (line.isEmpty())
        return std::nullopt;
    return line;
}

PreFlightReport assemble(const QString& homeFolder, const QList<DataCategory>& categories,
                         const QStringList& userFilesSelectedPaths, const QStringList& applicationNames)
{
    const CategoryWalker walker(homeFolder);
    PreFlightReport report;
    GhostMap ghosts;
    for (const DataCategory& category : categories) {
        const bool picked = category.id == kUserFiles && !userFilesSelectedPaths.isEmpty();
        CategoryWalk walk = walker.walk(picked ? userFilesSelectedPaths : category.paths);

        report.categories.append(CategorySummary{category.id, walk.moving.files, walk.moving.bytes,
                                                 detailsLine(category.id, applicationNames), std::nullopt,
                                                 walk.rootNodes});
        report.rootNodes.append(walk.rootNodes);
        for (const ExclusionSummary& exclusion : walk.exclusions) {
            report.excludedFiles += exclusion.fileCount;
            report.excludedBytes += exclusion.totalBytes;
        }
        report.exclusions.append(walk.exclusions);
        for (auto& [provider, found] : walk.ghosts) {
            GhostTally& merged = ghosts[provider];
            merged.count += found.count;
            merged.samples.append(found.samples.mid(0, std::max<qsizetype>(0, kGhostSamples - merged.samples.size())));
        }
        report.totalFiles += walk.moving.files;
        report.totalBytes += walk.moving.bytes;
    }
    for (auto& [provider, found] : ghosts)
        report.ghostFiles.append(GhostFileSummary{provider, found.count, found.samples});
    return report;
}

} // namespace
} // namespace preflightscan

PreFlightScanner::PreFlightScanner(QString homeFolder, ConnectionType connectionType, bool thunderboltAvailable,
                                   Clock& clock)
    : m_homeFolder(std::move(homeFolder))
    , m_connectionType(connectionType)
    , m_thunderboltAvailable(thunderboltAvailable)
    , m_clock(clock)
{
    m_pool.setMaxThreadCount(1);
}

QCoro::Task<PreFlightReport> PreFlightScanner::scan(QList<DataCategory> selectedCategories,
                                                    QStringList userFilesSelectedPaths,
                                                    QList<StagedPrefSummary> stagedPrefs, QStringList applicationNames)
{
    // Only values cross to the walking thread, and only locals are used after it: the scanner
    // may be gone by then.
    Clock& clock = m_clock;
    const ConnectionType connectionType = m_connectionType;
    const bool thunderboltAvailable = m_thunderboltAvailable;
    // The job is made outside the co_await: GCC 12 destroys temporaries of an awaited
    // expression twice.
    QFuture<PreFlightReport> walking =
        QtConcurrent::run(&m_pool, [home = m_homeFolder, categories = std::move(selectedCategories),
                                    picked = std::move(userFilesSelectedPaths), names = std::move(applicationNames)] {
            return preflightscan::assemble(home, categories, picked, names);
        });
    PreFlightReport report = co_await walking;
    report.stagedPrefs = std::move(stagedPrefs);
    report.connectionType = connectionType;
    report.thunderboltAvailable = thunderboltAvailable;
    report.estimatedSeconds = estimateSeconds(report.totalBytes, connectionType);
    report.generatedAt = QDateTime::fromSecsSinceEpoch(clock.now().toSecsSinceEpoch(), Qt::UTC);
    co_return report;
}

qint64 PreFlightScanner::transferRate(ConnectionType connectionType)
{
    switch (connectionType) {
    case ConnectionType::wifi:
        return 50'000'000;
    case ConnectionType::ethernet:
        return 75'000'000;
    case ConnectionType::thunderbolt:
        return 500'000'000;
    }
    return 50'000'000;
}

qint64 PreFlightScanner::estimateSeconds(qint64 bytes, ConnectionType connectionType)
{
    if (bytes < 1)
        return 0;
    return qint64(double(bytes) / double(transferRate(connectionType)));
}

} // namespace zuvo
