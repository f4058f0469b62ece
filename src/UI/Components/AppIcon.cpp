/*
 * Looks up the themed icon, falling back to the built-in SVG.
 */
#include "UI/Components/AppIcon.h"

namespace zuvo {

QIcon AppIcon::icon()
{
    return QIcon::fromTheme(QString::fromLatin1(kThemeName), QIcon(QStringLiteral(":/zuvo/app-icon.svg")));
}

} // namespace zuvo
