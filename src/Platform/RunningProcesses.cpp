/*
 * Scans the numbered folders of a process table and keeps those owned by one user. For each, it
 * compares a wanted name with up to three names: the command name, the base name of the first
 * command-line argument, and the base name of the executable link's target. The root folder and
 * the user are fixed at construction, so tests can point it at a table of their own.
 */
#include "Platform/RunningProcesses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

namespace {

constexpr qint64 kMaxCommandLine = 64 * 1024;

QString fileNameOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// Reads at most `limit` bytes; a file that cannot be opened gives an empty array, which namesOf
// then skips as an empty name.
QByteArray readSmall(const QString& path, qint64 limit)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    return file.read(limit);
}

bool isProcessFolder(const QString& name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        if (!c.isDigit())
            return false;
    }
    return true;
}

} // namespace

RunningProcesses::RunningProcesses()
    : RunningProcesses(QStringLiteral("/proc"), ::getuid())
{
}

RunningProcesses::RunningProcesses(QString processRoot, uid_t user)
    : m_root(std::move(processRoot))
    , m_user(user)
{
}

QStringList RunningProcesses::namesOf(const QString& processFolder)
{
    QStringList names;
    const auto add = [&names](const QString& name) {
        if (!name.isEmpty() && !names.contains(name))
            names.append(name);
    };
    // The kernel's command name, cut to 15 bytes.
    add(QString::fromUtf8(readSmall(processFolder + QStringLiteral("/comm"), 64)).trimmed());
    // The first argument up to its NUL: what the program was started as.
    const QByteArray commandLine = readSmall(processFolder + QStringLiteral("/cmdline"), kMaxCommandLine);
    // indexOf gives -1 when there is no NUL, and left(-1) keeps the whole text.
    add(fileNameOf(QString::fromUtf8(commandLine.left(commandLine.indexOf('\0')))));
    add(fileNameOf(QFileInfo(processFolder + QStringLiteral("/exe")).symLinkTarget()));
    return names;
}

bool RunningProcesses::isRunning(const QString& name) const
{
    if (name.isEmpty())
        return false;
    const QStringList entries = QDir(m_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (!isProcessFolder(entry))
            continue;
        const QString folder = m_root + QLatin1Char('/') + entry;
        struct stat status {};
        // A folder whose owner cannot be read, or that belongs to another user, is skipped.
        if (::stat(QFile::encodeName(folder).constData(), &status) != 0 || status.st_uid != m_user)
            continue;
        if (namesOf(folder).contains(name))
            return true;
    }
    return false;
}

} // namespace zuvo
