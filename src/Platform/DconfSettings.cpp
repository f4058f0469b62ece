#include "Platform/DconfSettings.h"

#include "Platform/AppPaths.h"
#include "Platform/HomeFileReader.h"
#include "Platform/ProcessRunner.h"

#include <QFileInfo>
#include <QScopeGuard>

namespace zuvo {

DconfSettings::DconfSettings()
    : DconfSettings(QLatin1String(kProgram))
{
}

DconfSettings::DconfSettings(QString program)
    : m_program(std::move(program))
{
}

bool DconfSettings::isFolder(const QString& path)
{
    if (!path.startsWith(QLatin1Char('/')) || !path.endsWith(QLatin1Char('/')))
        return false;
    // No empty name: dconf refuses "//", and a name of dots is no folder of the tree.
    for (const QStringView name : QStringView(path).sliced(1, path.size() - 1).split(QLatin1Char('/'))) {
        if (name.isEmpty())
            continue;
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            return false;
    }
    return !path.contains(QLatin1String("//"));
}

std::optional<QByteArray> DconfSettings::dump(const QString& folder) const
{
    if (!isFolder(folder))
        return std::nullopt;
    const ProcessOutcome outcome = ProcessRunner::execute(m_program, {QStringLiteral("dump"), folder}, kTimeout);
    if (!outcome.succeeded())
        return std::nullopt;
    return outcome.standardOutput;
}

std::optional<QByteArray> DconfSettings::dump(const QString& folder, const QString& homeFolder) const
{
    if (!isFolder(folder))
        return std::nullopt;
    // The home's database is read as any file of a home, and dconf reads a copy of it in the
    // program's own temporary folder: whatever an account put at its name, a link to another's
    // database or a device, dconf never opens. What dconf notes for itself goes there too:
    // without a runtime folder it would make one in a home, as whoever runs this process.
    const QString temporary = AppPaths::privateTempFolder();
    if (temporary.isEmpty())
        return std::nullopt;
    const HomeFileReader::Result database = HomeFileReader::read(
        homeFolder, homeFolder + QLatin1String(kDatabase), kMaxDatabaseBytes, HomeFileReader::kTimeLimit);
    if (!database.problem.isEmpty())
        return std::nullopt;
    const HeldFolder place = AppPaths::openFolder(temporary);
    const HeldFolder configuration = place.newFolder(QStringLiteral("dconf-"));
    const auto removed = qScopeGuard([&] {
        if (configuration.isValid())
            place.remove(QFileInfo(configuration.path()).fileName());
    });
    if (!configuration.isValid())
        return std::nullopt;
    const HeldFolder copies = configuration.folder(QStringLiteral("dconf"));
    if (database.bytes && !copies.write(QStringLiteral("user"), *database.bytes, 0600))
        return std::nullopt;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configuration.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), temporary);
    const ProcessOutcome outcome =
        ProcessRunner::execute(m_program, {QStringLiteral("dump"), folder}, kTimeout, environment);
    if (!outcome.succeeded())
        return std::nullopt;
    return outcome.standardOutput;
}

bool DconfSettings::load(const QString& folder, const QByteArray& keyfile) const
{
    if (!isFolder(folder))
        return false;
    return ProcessRunner::execute(m_program, {QStringLiteral("load"), folder}, kTimeout,
                                  QProcessEnvironment(QProcessEnvironment::InheritFromParent), keyfile)
        .succeeded();
}

std::optional<QString> DconfSettings::read(const QString& key) const
{
    if (!key.startsWith(QLatin1Char('/')) || key.endsWith(QLatin1Char('/')))
        return std::nullopt;
    const std::optional<QString> value = ProcessRunner::run(m_program, {QStringLiteral("read"), key}, kTimeout);
    if (!value || value->isEmpty())
        return std::nullopt;
    return value->trimmed();
}

} // namespace zuvo
