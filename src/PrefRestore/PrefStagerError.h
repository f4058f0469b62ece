#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace zuvo {

// The staged-preference store's own failure, with the text shown to the user. Failures of the
// file system are thrown as std::system_error.
class PrefStagerError : public std::exception {
public:
    enum class Kind {
        unknownBundle,
    };

    static PrefStagerError unknownBundle(const QString& bundleKey);

    Kind kind() const { return m_kind; }
    const QString& bundleKey() const { return m_bundleKey; }

    QString description() const;
    const char* what() const noexcept override { return m_utf8.constData(); }

    bool operator==(const PrefStagerError& other) const
    {
        return m_kind == other.m_kind && m_bundleKey == other.m_bundleKey;
    }

private:
    PrefStagerError(Kind kind, QString bundleKey);

    Kind m_kind;
    QString m_bundleKey;
    QByteArray m_utf8;
};

} // namespace zuvo
