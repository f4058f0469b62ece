#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace zuvo {

// The failures of the privileged helper client, each with the text shown to the user. Two
// errors are equal when they are the same case with equal texts.
class HelperError : public std::exception {
public:
    enum class Kind {
        operationFailed,
        connectionFailed,
        notInstalled,
        timedOut,
    };

    static HelperError operationFailed(const QString& message);
    static HelperError connectionFailed();
    static HelperError notInstalled();
    static HelperError timedOut();

    Kind kind() const { return m_kind; }
    // The helper's own text, for operationFailed.
    const QString& message() const { return m_message; }

    QString description() const;
    const char* what() const noexcept override { return m_utf8.constData(); }

    bool operator==(const HelperError& other) const
    {
        return m_kind == other.m_kind && m_message == other.m_message;
    }

private:
    HelperError(Kind kind, QString message);

    Kind m_kind;
    QString m_message;
    QByteArray m_utf8;
};

} // namespace zuvo
