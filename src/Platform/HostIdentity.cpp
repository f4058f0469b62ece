/*
 * Names this machine and its user: the host name comes from machine-info's PRETTY_HOSTNAME under
 * `etcRoot`, else the first non-comment line of its hostname file, else Qt's machine host name;
 * the login name comes from the password entry of the effective user, else the USER variable. An
 * unreadable file only moves the lookup on to the next source.
 */
#include "Platform/HostIdentity.h"

#include <QFile>
#include <QSysInfo>

#include <pwd.h>
#include <unistd.h>

namespace zuvo {

namespace {

// machine-info is a list of shell-style assignments; values may be quoted and escaped.
QString unquote(QString value)
{
    // Either quote kind is stripped, but escapes are undone only inside double quotes: `"Bob\"s
    // PC"` gives `Bob"s PC`, while a single-quoted value keeps its backslashes.
    value = value.trimmed();
    if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))
        && value.back() == value.front()) {
        const QChar quote = value.front();
        value = value.mid(1, value.size() - 2);
        if (quote == QLatin1Char('"')) {
            QString out;
            for (qsizetype i = 0; i < value.size(); ++i) {
                if (value[i] == QLatin1Char('\\') && i + 1 < value.size())
                    ++i;
                out.append(value[i]);
            }
            return out;
        }
    }
    return value;
}

QString readFile(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty text, which matches no line.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

QString HostIdentity::hostName(const QString& etcRoot)
{
    const QStringList lines = readFile(etcRoot + QStringLiteral("/machine-info")).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // The key must start the line; a value that is blank after unquoting falls through to the
        // hostname file.
        if (line.startsWith(QStringLiteral("PRETTY_HOSTNAME="))) {
            const QString pretty = unquote(line.mid(int(qstrlen("PRETTY_HOSTNAME="))));
            if (!pretty.trimmed().isEmpty())
                return pretty;
        }
    }
    for (const QString& line : readFile(etcRoot + QStringLiteral("/hostname")).split(QLatin1Char('\n'))) {
        const QString name = line.trimmed();
        if (!name.isEmpty() && !name.startsWith(QLatin1Char('#')))
            return name;
    }
    return QSysInfo::machineHostName();
}

QString HostIdentity::loginName()
{
    // The effective user is the one whose rights this process uses; the variable is used only when
    // no entry or name is found.
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return QString::fromLocal8Bit(qgetenv("USER"));
}

} // namespace zuvo
