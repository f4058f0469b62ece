#pragma once

#include "ConnectionManager/DiscoveryBackend.h"
#include "ConnectionManager/PacedListener.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace zuvo {

// The source's listener and its DNS-SD service "_zuvo._tcp". The instance name is the host name
// and the user name, each followed by "|"; the pairing code is never part of it. The listener
// takes TCP connections on a port the system chooses, at a bounded pace (PacedListener), and
// hands each one on as a socket descriptor for the TLS layer. Stopping (or destroying) the advertiser closes the listener
// and withdraws the service.
class BonjourAdvertiser : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kServiceType = "_zuvo._tcp";
    // DNS-SD's limit for an instance name, in bytes of UTF-8.
    static constexpr int kMaxInstanceNameBytes = 63;

    BonjourAdvertiser(QString hostname, QString username, DiscoveryBackend& backend,
                      QHostAddress listenAddress = QHostAddress::Any, QObject* parent = nullptr);
    ~BonjourAdvertiser() override;

    const QString& hostname() const { return m_hostname; }
    const QString& username() const { return m_username; }
    bool isListening() const;
    quint16 port() const;
    // The name the service was published under once registration succeeded.
    const QString& publishedName() const { return m_publishedName; }

    // Opens the listener and publishes the service. Failures are logged and reported through
    // onFailed; nothing is retried.
    void start();
    void stop();

    // Each accepted connection, not yet encrypted, taken at the listener's pace; the receiver
    // owns the descriptor.
    std::function<void(int socketDescriptor)> onConnectionReceived;
    std::function<void(const QString& reason)> onFailed;
    // The service is published: the network can find this machine.
    std::function<void()> onPublished;

    // Host name, "|", user name, "|". A "|" inside either is replaced by "¦" so it cannot shift
    // the parts, and the two are shortened on character boundaries to fit DNS-SD's limit.
    static QString instanceName(const QString& hostname, const QString& username);

private:
    void fail(const QString& reason);

    QString m_hostname;
    QString m_username;
    DiscoveryBackend& m_backend;
    QHostAddress m_listenAddress;
    std::unique_ptr<PacedListener> m_listener;
    std::unique_ptr<DiscoveryHandle> m_registration;
    QString m_publishedName;
};

} // namespace zuvo
