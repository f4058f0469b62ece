/*
 * Turns an EngineeringToolsInventory into text for the user. summary() joins one phrase for each
 * kind of tool found into a single sentence. exportMarkdown() writes that sentence under a title
 * and date stamp, then one section for each kind, each only when the inventory has something for
 * it. The anonymous helpers format sizes, wrap names as code spans and pick a transfer rate for
 * each connection type, while the small Document class gathers the lines. Nothing is kept between
 * calls.
 */
#include "EngineeringTools/EngineeringAuditReport.h"

#include "EngineeringTools/EngineeringMigrationPlan.h"
#include "Platform/ByteCountFormatter.h"
#include "Platform/CountText.h"
#include "Platform/DateFormatter.h"
#include "Platform/DurationFormatter.h"

#include <QStringList>

#include <algorithm>
#include <limits>

namespace zuvo {

namespace {

// Joins the parts of one list line, such as a name, its size and a note.
const QString kSeparator = QStringLiteral(" \u2014 ");

// ByteCountFormatter takes a signed count, so a size above the largest qint64 is clamped to that
// value instead of turning negative in the cast.
QString formattedBytes(quint64 bytes)
{
    return ByteCountFormatter::string(qint64(std::min<quint64>(bytes, quint64(std::numeric_limits<qint64>::max()))));
}

// Backticks make the name a Markdown code span, so the characters of a path or file name are shown
// as typed.
QString code(const QString& name)
{
    return QLatin1Char('`') + name + QLatin1Char('`');
}

// The rates estimatedTransferTime divides by, in bytes per second. Any other or empty connection
// type gets a third of the Wi-Fi rate.
double bytesPerSecond(const QString& connectionType)
{
    if (connectionType == QLatin1String("thunderbolt"))
        return 2'500'000'000.0;
    if (connectionType == QLatin1String("ethernet"))
        return 10'000'000.0;
    if (connectionType == QLatin1String("wifi"))
        return 2'500'000.0;
    return 2'500'000.0 / 3.0;
}

// Appends lines to a document; every line ends with a line feed.
class Document {
public:
    void line(const QString& text = QString())
    {
        // The screens keep a count on the line of its noun; a text file has no lines to keep.
        m_text += QString(text).replace(QChar(0x00A0), QLatin1Char(' '));
        // Every line, blank ones included, ends in a line feed, so the finished document ends with
        // one too.
        m_text += QLatin1Char('\n');
    }
    // A heading and the blank line after it.
    void section(const QString& heading)
    {
        line(QStringLiteral("## ") + heading);
        line();
    }
    const QString& text() const { return m_text; }

private:
    QString m_text;
};

} // namespace

QString EngineeringAuditReport::homebrewArchitecture(const HomebrewInfo& homebrew)
{
    // Reads only isAppleSilicon, so every Homebrew that is not marked as Apple Silicon is reported
    // as x86-64.
    return homebrew.isAppleSilicon ? QStringLiteral("ARM64") : QStringLiteral("x86-64");
}

bool EngineeringAuditReport::architectureMismatch() const
{
    return EngineeringMigrationPlan::architecturesDiffer(inventory.sourceArchitecture, destinationArchitecture);
}

QString EngineeringAuditReport::estimatedTransferTime(quint64 bytes, const QString& connectionType)
{
    // The estimate never goes below one minute. For example, 100,000,000,000 bytes over ethernet
    // is 100,000,000,000 / 10,000,000 = 10,000 seconds, shown in hours and minutes, at most two
    // units, as "2h 46m". Zero bytes is raised to 60 seconds. The fallback text is used when the
    // formatter returns no value.
    const double seconds = std::max(double(bytes) / bytesPerSecond(connectionType), 60.0);
    return DurationFormatter::abbreviated(seconds, DurationFormatter::Hours | DurationFormatter::Minutes, 2)
        .value_or(QStringLiteral("< 1 min"));
}

QString EngineeringAuditReport::summary() const
{
    // Phrases are added in a fixed order (Homebrew, version managers, sensitive files, development
    // directories) and joined with commas after "We found", so the sentence names only the kinds
    // that are present.
    QStringList phrases;
    // A Homebrew record that is absent or not installed adds no phrase.
    if (inventory.homebrew && inventory.homebrew->installed) {
        phrases.append(QStringLiteral("Homebrew with %1 and %2")
                           .arg(CountText::of(inventory.homebrew->formulaeCount, QStringLiteral("formula"),
                                              QStringLiteral("formulae")),
                                CountText::of(inventory.homebrew->casksCount, QStringLiteral("cask"))));
    }
    if (!inventory.versionManagers.isEmpty()) {
        QStringList tools;
        for (const auto& manager : inventory.versionManagers)
            tools.append(manager.tool);
        const qsizetype count = inventory.versionManagers.size();
        phrases.append(QStringLiteral("%1 (%2)").arg(CountText::of(count, QStringLiteral("language version manager")),
                                                     tools.join(QStringLiteral(", "))));
    }
    // Only the names of sensitive entries are gathered. A single entry .ssh gives ".ssh requiring
    // explicit approval".
    QStringList sensitive;
    for (const auto& entry : inventory.dotfiles) {
        if (entry.isSensitive)
            sensitive.append(entry.name);
    }
    if (!sensitive.isEmpty())
        phrases.append(sensitive.join(QStringLiteral(", ")) + QStringLiteral(" requiring explicit approval"));
    if (!inventory.devDirectories.isEmpty()) {
        // Sizes are summed as quint64, and formattedBytes then clamps the total to what the
        // formatter accepts.
        quint64 total = 0;
        for (const auto& directory : inventory.devDirectories)
            total += directory.totalSize;
        const qsizetype count = inventory.devDirectories.size();
        phrases.append(QStringLiteral("%1 totalling %2")
                           .arg(CountText::of(count, QStringLiteral("development directory"),
                                              QStringLiteral("development directories")),
                                formattedBytes(total)));
    }
    // An inventory with none of the four kinds gets a fixed sentence instead of a bare "We found
    // .".
    if (phrases.isEmpty())
        return QStringLiteral("No developer tools detected.");
    return QStringLiteral("We found ") + phrases.join(QStringLiteral(", ")) + QLatin1Char('.');
}

QString EngineeringAuditReport::exportMarkdown(const Clock& clock) const
{
    // Each section below is written only when the inventory has something for it, and each ends
    // with a blank line so that the next heading stands apart.
    Document doc;
    doc.line(QStringLiteral("# zuvo Developer Tools Audit Report"));
    doc.line();
    doc.line(QStringLiteral("Generated on ") + DateFormatter::numericDateTime(clock.now().toLocalTime()));
    doc.line();
    doc.section(QStringLiteral("Summary"));
    doc.line(summary());
    doc.line();

    // Written as a Markdown block quote right after the summary.
    if (architectureMismatch()) {
        doc.line(QStringLiteral("> **Architecture Mismatch:** Source is %1, destination is %2. Homebrew binaries cannot be "
                                "directly copied \u2014 zuvo will reinstall via Brewfile.")
                     .arg(inventory.sourceArchitecture, destinationArchitecture));
        doc.line();
    }

    if (inventory.homebrew && inventory.homebrew->installed) {
        const HomebrewInfo& brew = *inventory.homebrew;
        doc.section(QStringLiteral("Homebrew"));
        doc.line(QStringLiteral("- Version: ") + brew.version);
        doc.line(QStringLiteral("- Path: ") + brew.brewPath);
        doc.line(QStringLiteral("- Architecture: ") + homebrewArchitecture(brew));
        doc.line(QStringLiteral("- Formulae: %1").arg(brew.formulaeCount));
        doc.line(QStringLiteral("- Casks: %1").arg(brew.casksCount));
        doc.line(QStringLiteral("- Install size: ~") + formattedBytes(brew.installSizeEstimate));
        // The outdated count appears only when at least one package is outdated.
        if (!brew.outdatedPackages.isEmpty())
            doc.line(QStringLiteral("- Outdated packages: %1").arg(brew.outdatedPackages.size()));
        doc.line();
    }

    if (!inventory.shellConfigs.isEmpty()) {
        doc.section(QStringLiteral("Shell Configuration Files"));
        for (const auto& file : inventory.shellConfigs) {
            QString text = QStringLiteral("- ") + code(file.filename) + kSeparator + formattedBytes(file.size);
            // A file with no hardcoded paths gets no count on its line.
            if (file.hardcodedPathCount > 0)
                text += kSeparator + CountText::of(file.hardcodedPathCount, QStringLiteral("hardcoded path reference"));
            doc.line(text);
        }
        doc.line();
        doc.line(QStringLiteral("Review these files after migration \u2014 hardcoded paths may need updating if your "
                                "username changed."));
        doc.line();
    }

    // Tells whether any dotfile has the given sensitivity. Each of the two sections below then
    // gets its heading only when it will hold at least one line, and the entries are split between
    // the sections by isSensitive.
    const auto hasDotfiles = [&](bool sensitive) {
        return std::any_of(inventory.dotfiles.cbegin(), inventory.dotfiles.cend(),
                           [&](const DotfileEntry& entry) { return entry.isSensitive == sensitive; });
    };
    if (hasDotfiles(false)) {
        doc.section(QStringLiteral("Configuration Files"));
        for (const auto& entry : inventory.dotfiles) {
            if (!entry.isSensitive)
                doc.line(QStringLiteral("- ") + code(entry.name) + kSeparator + formattedBytes(entry.size));
        }
        doc.line();
    }
    if (hasDotfiles(true)) {
        doc.section(QStringLiteral("Sensitive Configuration (Requires Opt-In)"));
        for (const auto& entry : inventory.dotfiles) {
            if (!entry.isSensitive)
                continue;
            // Sensitive entries show their description instead of a size, followed by the reason
            // when one is present.
            QString text = QStringLiteral("- ") + code(entry.name) + kSeparator + entry.description;
            if (entry.sensitivityReason)
                text += kSeparator + *entry.sensitivityReason;
            doc.line(text);
        }
        doc.line();
    }

    if (!inventory.versionManagers.isEmpty()) {
        doc.section(QStringLiteral("Language Version Managers"));
        for (const auto& manager : inventory.versionManagers) {
            doc.line(QStringLiteral("- **") + manager.tool + QStringLiteral("**") + kSeparator
                     + CountText::of(manager.managedVersions.size(), QStringLiteral("version"))
                     + QStringLiteral(" managed"));
        }
        doc.line();
        doc.line(QStringLiteral("zuvo migrates configuration files only. Run install commands after migration to rebuild "
                                "binaries."));
        doc.line();
    }

    if (!inventory.devDirectories.isEmpty()) {
        doc.section(QStringLiteral("Development Directories"));
        for (const auto& directory : inventory.devDirectories) {
            // Each directory line ends with its own estimate at the report's connectionType,
            // computed from that directory's total size alone.
            doc.line(QStringLiteral("- ") + code(directory.path) + kSeparator + formattedBytes(directory.totalSize)
                     + QStringLiteral(", ") + CountText::of(directory.fileCount, QStringLiteral("file"))
                     + QStringLiteral(", ") + CountText::of(directory.gitRepoCount, QStringLiteral("git repo"))
                     + kSeparator + QStringLiteral("est. ") + estimatedTransferTime(directory.totalSize, connectionType));
        }
        doc.line();
        doc.line(QStringLiteral("Large development directories are best re-cloned from source control."));
        doc.line();
    }

    if (inventory.xcode && inventory.xcode->installed) {
        const XcodeInfo& xcode = *inventory.xcode;
        doc.section(QStringLiteral("Xcode & Developer Tools"));
        // Without a known version the line reads "Xcode installed".
        doc.line(QStringLiteral("- Xcode ") + xcode.version.value_or(QStringLiteral("installed")));
        doc.line(QStringLiteral("- Command Line Tools: ")
                 + (xcode.commandLineToolsPath ? QStringLiteral("installed") : QStringLiteral("not found")));
        // Simulator data of zero bytes is left out.
        if (xcode.simulatorDataSize != 0)
            doc.line(QStringLiteral("- Simulator data: ") + formattedBytes(xcode.simulatorDataSize));
        doc.line();
        doc.line(QStringLiteral("Command Line Tools must be reinstalled on the destination: `xcode-select --install`"));
        doc.line();
    }

    if (inventory.globalPackages) {
        const GlobalPackages& packages = *inventory.globalPackages;
        // The section is written only when the four counts add up to more than zero, and each
        // count's line only when that count is positive.
        const qint64 total = packages.npmGlobalsCount + packages.pipPackagesCount + packages.gemPackagesCount
            + packages.cargoPackagesCount;
        if (total > 0) {
            doc.section(QStringLiteral("Global Package Installs"));
            if (packages.npmGlobalsCount > 0)
                doc.line(QStringLiteral("- npm globals: %1").arg(packages.npmGlobalsCount));
            if (packages.pipPackagesCount > 0)
                doc.line(QStringLiteral("- pip packages: %1").arg(packages.pipPackagesCount));
            if (packages.gemPackagesCount > 0)
                doc.line(QStringLiteral("- gem packages: %1").arg(packages.gemPackagesCount));
            if (packages.cargoPackagesCount > 0)
                doc.line(QStringLiteral("- cargo binaries: %1").arg(packages.cargoPackagesCount));
            doc.line();
        }
    }

    // Lists each link that was not followed, each as a code span, after an explanation line.
    if (!inventory.linksNotFollowed.isEmpty()) {
        doc.section(QStringLiteral("Not Looked At"));
        doc.line(QStringLiteral("Symbolic links in another account's home are not followed: what lies behind these was "
                                "not looked at and does not move."));
        doc.line();
        for (const QString& link : inventory.linksNotFollowed)
            doc.line(QStringLiteral("- ") + code(link));
        doc.line();
    }

    return doc.text();
}

} // namespace zuvo
