#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace zuvo {

// The peer layer's failures as the user sees them. Equal when the case and its text are equal.
class ConnectionError : public std::exception {
public:
    enum class Kind {
        certificateError,
        connectionFailed,
        tlsHandshakeFailed,
        pairingMismatch,
        pairingExpired,
        // The source's pairing session took its failed attempts (wrong codes, from whichever
        // computer): it takes no more until its user starts pairing again.
        pairingAttemptsUsed,
        noDevicesFound,
        // The other computer's user ended the session (cancelled, started over or quit) while
        // this side waited to pair, or after the pairing (its program closed the connection).
        peerEndedSession,
        // The connection to the other computer ended without a word while this side waited to
        // pair, and it could not be reached again; or after the pairing, the connection was
        // lost (the other program was killed, or the link failed).
        peerLost,
        // The other computer did not answer a question within its deadline: it may be busy, or
        // its program stopped. Its answer may still come.
        peerNotAnswering,
    };

    static ConnectionError certificateError(const QString& detail);
    static ConnectionError connectionFailed(const QString& detail);
    static ConnectionError tlsHandshakeFailed();
    static ConnectionError pairingMismatch();
    static ConnectionError pairingExpired();
    static ConnectionError pairingAttemptsUsed();
    static ConnectionError noDevicesFound();
    static ConnectionError peerEndedSession();
    static ConnectionError peerLost();
    static ConnectionError peerNotAnswering();

    Kind kind() const { return m_kind; }
    // The text a certificateError or connectionFailed carries; empty for the other cases.
    const QString& detail() const { return m_detail; }

    // The user-facing text.
    QString description() const;
    // Whether the pairing session is over for this side (its window closed or its attempts were
    // used up, or, on the destination, the source ended it or went away): only trying again
    // goes on.
    bool endsPairingSession() const;
    const char* what() const noexcept override { return m_utf8.constData(); }

    bool operator==(const ConnectionError& other) const
    {
        return m_kind == other.m_kind && m_detail == other.m_detail;
    }

private:
    ConnectionError(Kind kind, QString detail = {});

    Kind m_kind;
    QString m_detail;
    QByteArray m_utf8;
};

} // namespace zuvo
