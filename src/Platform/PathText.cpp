#include "Platform/PathText.h"

#include "Platform/AppPaths.h"
#include "Platform/PathPrefix.h"

namespace zuvo {

QString PathText::expandTilde(const QString& path)
{
    return expandTilde(path, AppPaths::homeFolder());
}

QString PathText::expandTilde(const QString& path, const QString& homeFolder)
{
    if (path == QLatin1String("~"))
        return homeFolder;
    if (path.startsWith(QLatin1String("~/")))
        return homeFolder + path.mid(1);
    return path;
}

QString PathText::tildePath(const QString& absolutePath)
{
    return tildePath(absolutePath, AppPaths::homeFolder());
}

QString PathText::tildePath(const QString& absolutePath, const QString& homeFolder)
{
    const QString home = PathPrefix::normalised(homeFolder);
    if (home.isEmpty() || home == QLatin1String("/") || !absolutePath.startsWith(home))
        return absolutePath;
    if (absolutePath.size() == home.size())
        return QStringLiteral("~");
    if (absolutePath.at(home.size()) != QLatin1Char('/'))
        return absolutePath;
    return QLatin1Char('~') + absolutePath.mid(home.size());
}

QString PathText::lastComponent(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace zuvo
