/*
 * Rewrites a path under a home folder as a tilde path, first dropping trailing slashes from the
 * home, so home "/home/ann/" turns "/home/ann/x" into "~/x".
 */
#include "EngineeringTools/HomeRelativePath.h"

namespace zuvo {

QString HomeRelativePath::tilde(const QString& absolutePath, const QString& homeFolder)
{
    QString home = homeFolder;
    while (home.size() > 1 && home.endsWith(QLatin1Char('/')))
        home.chop(1);
    // An empty or root home would match every path, so such a path is returned unchanged.
    if (home.isEmpty() || home == QLatin1String("/") || !absolutePath.startsWith(home))
        return absolutePath;
    if (absolutePath.size() == home.size())
        return QStringLiteral("~");
    if (absolutePath.at(home.size()) != QLatin1Char('/'))
        return absolutePath;
    return QLatin1Char('~') + absolutePath.mid(home.size());
}

} // namespace zuvo
