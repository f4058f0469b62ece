/*
 * Builds the store's one error kind, fixing its user-facing text at construction so what() returns
 * a pointer into bytes the error owns.
 */
#include "PrefRestore/PrefStagerError.h"

namespace zuvo {

PrefStagerError::PrefStagerError(Kind kind, QString bundleKey)
    : m_kind(kind)
    , m_bundleKey(std::move(bundleKey))
    , m_utf8(description().toUtf8())
{
}

PrefStagerError PrefStagerError::unknownBundle(const QString& bundleKey)
{
    return PrefStagerError(Kind::unknownBundle, bundleKey);
}

QString PrefStagerError::description() const
{
    switch (m_kind) {
    case Kind::unknownBundle:
        return QStringLiteral("No staged-prefs bundle named '") + m_bundleKey + QLatin1Char('\'');
    }
    return {};
}

} // namespace zuvo
