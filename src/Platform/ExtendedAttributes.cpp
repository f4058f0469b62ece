#include "Platform/ExtendedAttributes.h"

#include <QFile>

#include <sys/xattr.h>

namespace zuvo {

QByteArray ExtendedAttributes::platformName(const QString& name)
{
    return QByteArrayLiteral("user.") + name.toUtf8();
}

bool ExtendedAttributes::has(const QString& path, const QString& name)
{
    // Asking for the size only: the value itself is of no interest.
    return ::getxattr(QFile::encodeName(path).constData(), platformName(name).constData(), nullptr, 0) >= 0;
}

} // namespace zuvo
