#include "Platform/PathPrefix.h"

#include <QDir>

namespace zuvo {

QString PathPrefix::normalised(const QString& path)
{
    if (path.isEmpty())
        return path;
    return QDir::cleanPath(path);
}

bool PathPrefix::contains(const QString& folder, const QString& path)
{
    if (folder.isEmpty() || path.isEmpty())
        return false;
    const QString base = normalised(folder);
    const QString candidate = normalised(path);
    if (candidate == base)
        return true;
    if (base == QLatin1String("/"))
        return candidate.startsWith(QLatin1Char('/'));
    return candidate.size() > base.size() && candidate.startsWith(base)
        && candidate.at(base.size()) == QLatin1Char('/');
}

bool PathPrefix::containsStrictly(const QString& folder, const QString& path)
{
    return contains(folder, path) && normalised(folder) != normalised(path);
}

bool PathPrefix::endsComponentAt(const QString& text, qsizetype position)
{
    if (position >= text.size())
        return true;
    const QChar next = text.at(position);
    return next == QLatin1Char('/') || next == QLatin1Char('"') || next == QLatin1Char('\'')
        || next == QLatin1Char(':') || next == QLatin1Char(';') || next == QLatin1Char('=')
        || next.isSpace();
}

} // namespace zuvo
