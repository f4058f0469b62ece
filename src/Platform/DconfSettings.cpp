#include "Platform/DconfSettings.h"

#include "Platform/AppPaths.h"
#include "Platform/ProcessRunner.h"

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
    // dconf reads the database of the configuration folder it is given. What it notes for itself
    // goes to the program's own temporary folder: without a runtime folder it would make one in
    // a home, as whoever runs this process.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), homeFolder + QStringLiteral("/.config"));
    if (const QString temporary = AppPaths::privateTempFolder(); !temporary.isEmpty())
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
