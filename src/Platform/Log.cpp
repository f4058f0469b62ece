#include "Platform/Log.h"

namespace zuvo {

QString Log::privateValue(const QString& value)
{
#ifdef ZUVO_LOG_PRIVATE_VALUES
    return value;
#else
    Q_UNUSED(value);
    return QString::fromLatin1(kPrivate);
#endif
}

QByteArray Log::privateUtf8(const QString& value)
{
    return privateValue(value).toUtf8();
}

QString Log::endpoint(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toString();
}

} // namespace zuvo
