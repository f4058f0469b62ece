#include "EngineeringTools/ToolProbes.h"

#include "EngineeringTools/FileProbe.h"
#include "Platform/DiskUsage.h"

#include <algorithm>

namespace zuvo {

namespace {

QStringList outputLines(const QString& output)
{
    return output.split(QLatin1Char('\n'));
}

// A line of blanks is not empty.
QStringList nonEmptyLines(const QString& output)
{
    QStringList lines = outputLines(output);
    lines.removeAll(QString());
    return lines;
}

qint64 countNonEmptyLines(const std::optional<QString>& output)
{
    return output ? qint64(nonEmptyLines(*output).size()) : 0;
}

// Homebrew keeps one folder per installed formula or cask.
qint64 countVisibleEntries(const FileProbe& probe, const QString& folder)
{
    const QStringList names = probe.list(folder).value_or(QStringList());
    return std::count_if(names.cbegin(), names.cend(),
                         [](const QString& name) { return !name.startsWith(QLatin1Char('.')); });
}

} // namespace

std::optional<HomebrewInfo> ToolProbes::homebrew(const FileProbe& probe,
                                                 const EngineeringToolsEnvironment& environment,
                                                 const ToolRunner& tools)
{
    for (const auto& location : environment.homebrewLocations) {
        const QString brew = location.prefix + QStringLiteral("/bin/brew");
        if (!probe.exists(brew))
            continue;

        HomebrewInfo info;
        info.installed = true;
        info.brewPath = brew;
        info.isAppleSilicon = location.isAppleSilicon;
        // Everything under the prefix counts, not only what Homebrew installed there.
        info.installSizeEstimate = DiskUsage::sizeOfDirectory(location.prefix);
        if (!tools.mayRun(brew)) {
            // Not asked: what it installed is told by the folders it keeps them in.
            info.version = QStringLiteral("unknown");
            info.formulaeCount = countVisibleEntries(probe, location.prefix + QStringLiteral("/Cellar"));
            info.casksCount = countVisibleEntries(probe, location.prefix + QStringLiteral("/Caskroom"));
            return info;
        }

        const auto version = tools.run(brew, {QStringLiteral("--version")});
        info.version = version ? outputLines(*version).constFirst().trimmed() : QStringLiteral("unknown");
        info.formulaeCount = countNonEmptyLines(tools.run(brew, {QStringLiteral("list"), QStringLiteral("--formula")}));
        info.casksCount = countNonEmptyLines(tools.run(brew, {QStringLiteral("list"), QStringLiteral("--cask")}));
        info.brewfileContents =
            tools.run(brew, {QStringLiteral("bundle"), QStringLiteral("dump"), QStringLiteral("--file=-")})
                .value_or(QString());
        if (const auto outdated = tools.run(brew, {QStringLiteral("outdated")}))
            info.outdatedPackages = nonEmptyLines(*outdated);
        return info;
    }
    return std::nullopt;
}

GlobalPackages ToolProbes::globalPackages(const FileProbe& probe, const ToolRunner& tools)
{
    GlobalPackages packages;
    if (const auto cargo = probe.list(probe.homeFolder() + QStringLiteral("/.cargo/bin")))
        packages.cargoPackagesCount = cargo->size();

    // A tool the account does not have lists nothing.
    const auto run = [&](const char* tool, const QStringList& arguments) -> std::optional<QString> {
        const std::optional<QString> program = tools.find(QString::fromLatin1(tool));
        if (!program)
            return std::nullopt;
        return tools.run(*program, arguments);
    };

    if (const auto npm = run("npm", {QStringLiteral("list"), QStringLiteral("-g"), QStringLiteral("--depth=0")})) {
        // The tree branches of npm's listing mark one package each.
        for (const QString& line : outputLines(*npm)) {
            if (line.contains(QChar(0x251C)) || line.contains(QChar(0x2514)))
                ++packages.npmGlobalsCount;
        }
    }
    if (const auto pip = run("pip3", {QStringLiteral("list"), QStringLiteral("--format=columns")})) {
        // A column header and a rule come first.
        const QStringList lines = outputLines(*pip).mid(2);
        for (const QString& line : lines) {
            if (!line.isEmpty())
                ++packages.pipPackagesCount;
        }
    }
    // Installed gems only, whatever the user's gem configuration says: listing remote ones would
    // reach the network.
    packages.gemPackagesCount = countNonEmptyLines(
        run("gem", {QStringLiteral("list"), QStringLiteral("--no-versions"), QStringLiteral("--local")}));
    return packages;
}

} // namespace zuvo
