#include "DataCategories/Preflight/PreFlightScanner.h"

#include "Platform/CodePointOrder.h"
#include "Platform/ExtendedAttributes.h"
#include "Transfer/Files/MovedHomeFiles.h"
#include "Transfer/Model/CategoryID.h"

#include <QCoroSignal>
#include <QFile>
#include <QFutureWatcher>
#include <QHash>
#include <QSet>
#include <QtConcurrent>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <vector>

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
        {QStringLiteral("build"), QStringLiteral("build/"), {QStringLiteral("Package.swift"), QStringLiteral(".xcodeproj")},
         QStringLiteral("Run `swift build`.")},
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
    GhostMarker{"Dropbox", "com.dropbox.attrs"},
    GhostMarker{"OneDrive", "com.microsoft.OneDrive"},
};

constexpr qsizetype kGhostSamples = 100;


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

// What one category's items make up.
struct CategoryWalk {
    Totals moving;
    QList<Node> rootNodes;
    QList<ExclusionSummary> exclusions;
    GhostMap ghosts;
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

// Whether something is at `path`, reached as `files` reaches the home's places.
bool exists(const MovedHomeFiles& files, const QString& path)
{
    return files.look(path, MovedHomeFiles::FinalLink::followedInOwnHome).error == 0;
}

// The names in a folder, in the order the file system gives them; nothing when the folder
// cannot be opened.
std::optional<QStringList> listFolder(const MovedHomeFiles& files, const QString& folder)
{
    const std::optional<std::vector<QByteArray>> raw = files.namesIn(folder);
    if (!raw)
        return std::nullopt;
    QStringList names;
    for (const QByteArray& name : *raw)
        names.append(QFile::decodeName(name));
    return names;
}

bool siblingFound(const MovedHomeFiles& files, const QString& sibling, const QString& parent)
{
    if (!sibling.startsWith(QLatin1Char('.')))
        return exists(files, joinPath(parent, sibling));
    const auto listing = listFolder(files, parent);
    if (!listing)
        return false;
    const QString extension = sibling.mid(1);
    return std::any_of(listing->begin(), listing->end(),
                       [&](const QString& name) { return pathExtension(name) == extension; });
}

const ExclusionRule* matchExclusionRule(const MovedHomeFiles& files, const QString& name, const QString& parent)
{
    for (const ExclusionRule& rule : exclusionRules()) {
        if (rule.name != name)
            continue;
        if (rule.requiredSibling.isEmpty())
            return &rule;
        for (const QString& sibling : rule.requiredSibling) {
            if (siblingFound(files, sibling, parent))
                return &rule;
        }
    }
    return nullptr;
}

std::optional<QString> nearestProjectName(const MovedHomeFiles& files, const QString& folder)
{
    static const std::array markers{QStringLiteral("package.json"), QStringLiteral("Cargo.toml"),
                                    QStringLiteral("Package.swift"), QStringLiteral("Podfile")};
    for (const QString& marker : markers) {
        if (exists(files, joinPath(folder, marker)))
            return lastComponent(folder);
    }
    const auto listing = listFolder(files, folder);
    if (!listing)
        return std::nullopt;
    for (const QString& name : *listing) {
        if (pathExtension(name) == QLatin1String("xcodeproj"))
            return name.left(name.lastIndexOf(QLatin1Char('.')));
    }
    return std::nullopt;
}

std::optional<QString> ghostProvider(const MovedHomeFiles& files, const QString& path)
{
    for (const GhostMarker& marker : kGhostMarkers) {
        if (files.hasAttribute(path, ExtendedAttributes::platformName(QString::fromLatin1(marker.attribute))))
            return QString::fromLatin1(marker.provider);
    }
    return std::nullopt;
}

// A node while the tree is built; its children by name, in code-point order.
struct TreeNode {
    struct NameOrder {
        bool operator()(const QString& a, const QString& b) const { return codePointLess(a, b); }
    };

    QString path;
    QString name;
    bool isDirectory = true;
    Totals totals;
    std::optional<QDateTime> modified;
    NodeStatus status = NodeStatus::included;
    // Roots and the folders one level below them keep their entries.
    bool keepsChildren = false;
    std::map<QString, std::unique_ptr<TreeNode>, NameOrder> children;

    Node toNode() const
    {
        Node node{path, name, isDirectory, totals.files, totals.bytes, modified, std::nullopt, status, std::nullopt};
        if (!isDirectory)
            return node;
        if (status == NodeStatus::excluded || keepsChildren) {
            std::vector<Node> entries;
            for (const auto& [childName, child] : children)
                entries.push_back(child->toNode());
            node.children = std::move(entries);
        }
        return node;
    }
};

struct ExclusionTally {
    const ExclusionRule* rule = nullptr;
    Totals totals;
};

// Paths compared component by component, each in code-point order: the order of a walk that
// lists every folder sorted.
bool walksBefore(const QString& a, const QString& b)
{
    const QList<QStringView> left = QStringView(a).split(QLatin1Char('/'));
    const QList<QStringView> right = QStringView(b).split(QLatin1Char('/'));
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(),
                                        [](QStringView x, QStringView y) { return codePointLess(x, y); });
}

// One category's tree, built from its manifest items below the roots its listing walked; an
// item below none of them hangs from the top-level entry of the home it lies in. Folders that
// tools can regenerate are found by name (and, for some, by what lies beside them on disk).
class CategoryTree {
public:
    // `files`: how the home's places are reached; it outlives the tree.
    CategoryTree(const QString& homeFolder, const MovedHomeFiles& files, const QStringList& roots)
        : m_home(homeFolder)
        , m_files(files)
    {
        for (const QString& root : roots)
            rootNode(root);
    }

    void add(const TransferManifest::FileItem& item, CategoryWalk& walk)
    {
        const QString& path = item.relativePath;
        const Totals file{1, qint64(item.size)};
        walk.moving += file;
        TreeNode& root = rootNode(rootFor(path));
        if (root.path == path) {
            // A root that is a file; roots are not tested for placeholders.
            root.isDirectory = false;
            root.totals = file;
            root.modified = item.sourceModified;
            return;
        }
        root.totals += file;
        const QStringList names = path.mid(root.path.size() + 1).split(QLatin1Char('/'));
        TreeNode* node = &root;
        QString folder = root.path;
        std::optional<QString> excludedIn;
        if (root.status == NodeStatus::excluded)
            excludedIn = root.path;
        for (qsizetype i = 0; i + 1 < names.size(); ++i) {
            const QString& name = names.at(i);
            const QString parent = folder;
            folder += QLatin1Char('/') + name;
            // Inside a regenerable folder nothing more is looked for.
            const ExclusionRule* rule = excludedIn ? nullptr : ruleFor(folder, name, parent);
            if (rule) {
                excludedIn = folder;
                m_exclusions[folder].rule = rule;
            }
            if (!node || !node->keepsChildren || node->status == NodeStatus::excluded) {
                node = nullptr;
                continue;
            }
            std::unique_ptr<TreeNode>& child = node->children[name];
            if (!child) {
                child = std::make_unique<TreeNode>();
                child->path = folder;
                child->name = name;
                child->keepsChildren = i == 0;
                if (rule)
                    child->status = NodeStatus::excluded;
            }
            child->totals += file;
            node = child.get();
        }
        if (excludedIn)
            m_exclusions[*excludedIn].totals += file;

        const std::optional<QString> provider = ghostProvider(m_files, item.absolutePath);
        if (provider)
            noteGhost(*provider, item.absolutePath, walk);
        if (node && node->keepsChildren && node->status != NodeStatus::excluded) {
            auto entry = std::make_unique<TreeNode>();
            entry->path = path;
            entry->name = names.last();
            entry->isDirectory = false;
            entry->totals = file;
            entry->modified = item.sourceModified;
            entry->status = provider ? NodeStatus::ghost : NodeStatus::included;
            node->children[entry->name] = std::move(entry);
        }
    }

    void finish(CategoryWalk& walk) const
    {
        for (const auto& root : m_roots)
            walk.rootNodes.append(root->toNode());
        QStringList excluded = m_exclusions.keys();
        std::sort(excluded.begin(), excluded.end(), walksBefore);
        for (const QString& path : std::as_const(excluded)) {
            const ExclusionTally& tally = m_exclusions[path];
            walk.exclusions.append(ExclusionSummary{path, tally.rule->label, tally.totals.files, tally.totals.bytes,
                                                    tally.rule->regenerationHint,
                                                    nearestProjectName(m_files, parentFolder(absolute(path)))});
        }
    }

private:
    QString absolute(const QString& tildePath) const
    {
        if (tildePath == QLatin1String("~"))
            return m_home;
        return tildePath.startsWith(QLatin1String("~/")) ? m_home + tildePath.mid(1) : tildePath;
    }

    // The root a path hangs from: the listing's root that holds it, else the top-level entry of
    // the home it lies in.
    QString rootFor(const QString& path) const
    {
        for (const auto& root : m_roots) {
            const QString& top = root->path;
            if (path == top || path.startsWith(top + QLatin1Char('/'))
                || (top == QLatin1String("~") && path.startsWith(QLatin1String("~/"))))
                return top;
        }
        const qsizetype slash = path.indexOf(QLatin1Char('/'), 2);
        return slash < 0 ? path : path.left(slash);
    }

    TreeNode& rootNode(const QString& path)
    {
        if (TreeNode* known = m_rootsByPath.value(path))
            return *known;
        auto root = std::make_unique<TreeNode>();
        root->path = path;
        root->name = lastComponent(path);
        root->keepsChildren = true;
        if (const ExclusionRule* rule = matchExclusionRule(m_files, root->name, parentFolder(absolute(path)))) {
            root->status = NodeStatus::excluded;
            m_exclusions[path].rule = rule;
        }
        TreeNode& added = *root;
        m_rootsByPath.insert(path, &added);
        m_roots.push_back(std::move(root));
        return added;
    }

    // Only a folder named as a rule is looked at on disk, and each once.
    const ExclusionRule* ruleFor(const QString& folder, const QString& name, const QString& parent)
    {
        if (!ruleNames().contains(name))
            return nullptr;
        const auto known = m_rules.constFind(folder);
        if (known != m_rules.constEnd())
            return *known;
        const ExclusionRule* rule = matchExclusionRule(m_files, name, absolute(parent));
        m_rules.insert(folder, rule);
        return rule;
    }

    static const QSet<QString>& ruleNames()
    {
        static const QSet<QString> names = [] {
            QSet<QString> all;
            for (const ExclusionRule& rule : exclusionRules())
                all.insert(rule.name);
            return all;
        }();
        return names;
    }

    static void noteGhost(const QString& provider, const QString& absolute, CategoryWalk& walk)
    {
        GhostTally& tally = walk.ghosts[provider];
        if (tally.samples.size() < kGhostSamples)
            tally.samples.append(absolute);
        tally.count += 1;
    }

    QString m_home;
    const MovedHomeFiles& m_files;
    std::vector<std::unique_ptr<TreeNode>> m_roots;
    QHash<QString, TreeNode*> m_rootsByPath;
    QHash<QString, const ExclusionRule*> m_rules;
    QHash<QString, ExclusionTally> m_exclusions;
};

std::optional<QString> detailsLine(const QString& categoryID, const QStringList& applicationNames)
{
    if (categoryID != CategoryID::applicationData)
        return std::nullopt;
    const QString line = applicationNames.mid(0, 3).join(QStringLiteral(", "));
    if (line.isEmpty())
        return std::nullopt;
    return line;
}

PreFlightReport assemble(const QString& homeFolder, const BuiltManifest& built, const QStringList& applicationNames)
{
    PreFlightReport report;
    GhostMap ghosts;
    const MovedHomeFiles files(homeFolder);
    for (const QString& categoryID : built.manifest.categoryOrder) {
        const BuiltManifest::CategoryListing* listing = built.listingOf(categoryID);
        CategoryTree tree(homeFolder, files, listing ? listing->report.roots : QStringList());
        CategoryWalk walk;
        for (const qsizetype index : built.manifest.indexesForCategory(categoryID))
            tree.add(built.manifest.item(index), walk);
        tree.finish(walk);

        report.categories.append(CategorySummary{categoryID, walk.moving.files, walk.moving.bytes,
                                                 detailsLine(categoryID, applicationNames), std::nullopt,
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
    report.unlisted = built.manifest.unlisted;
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

QCoro::Task<PreFlightReport> PreFlightScanner::scan(BuiltManifest built, QList<StagedPrefSummary> stagedPrefs,
                                                    QStringList applicationNames)
{
    // Only values cross to the walking thread, and only locals are used after it: the scanner
    // may be gone by then.
    Clock& clock = m_clock;
    const ConnectionType connectionType = m_connectionType;
    const bool thunderboltAvailable = m_thunderboltAvailable;
    // The job is made outside the co_await: GCC 12 destroys temporaries of an awaited
    // expression twice.
    QFuture<PreFlightReport> walking =
        QtConcurrent::run(&m_pool, [home = m_homeFolder, built = std::move(built), names = std::move(applicationNames)] {
            return preflightscan::assemble(home, built, names);
        });
    // Handed back from the event loop even when the walk has already ended, so that a caller
    // always sees its scan running until then.
    QFutureWatcher<PreFlightReport> watcher;
    watcher.setFuture(walking);
    co_await qCoro(&watcher, &QFutureWatcherBase::finished);
    PreFlightReport report = walking.result();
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
