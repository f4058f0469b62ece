/*
 * Keeps private values and endpoint credentials out of log text: values become a placeholder
 * unless built with ZUVO_LOG_PRIVATE_VALUES, and URLs lose their user information and query.
 */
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

QString Log::withLoggableEndpoint(QString text, const QUrl& url)
{
    const QString safe = endpoint(url);
    // Both encodings are replaced because an error text may quote either; a form equal to the
    // reduced one is skipped.
    for (const auto format : {QUrl::FullyEncoded, QUrl::PrettyDecoded}) {
        const QString full = url.toString(format);
        if (!full.isEmpty() && full != safe)
            text.replace(full, safe);
    }
    return text;
}

} // namespace zuvo
