#pragma once

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace zuvo {

// A TCP listener that takes connections from the system's queue at a bounded pace: at most
// `connections` in each `window` of real time. The rest wait in the queue, which holds
// kBacklog (beyond that the system turns them away and their peers try again), and are taken in
// their turn. So however fast a flood of connections comes, taking and closing them costs this
// process a bounded share of a core, while a peer that connects once waits no longer than the
// connections ahead of it take.
class PacedListener : public QObject {
    Q_OBJECT

public:
    static constexpr int kBacklog = 1024;

    struct Pace {
        int connections = 25;
        std::chrono::milliseconds window{50};
    };

    explicit PacedListener(Pace pace, QObject* parent = nullptr);
    explicit PacedListener(QObject* parent = nullptr);
    ~PacedListener() override;

    // Listens on `address` at a port the system chooses; false, with errorString(), when it
    // cannot.
    bool listen(const QHostAddress& address);
    bool isListening() const { return m_descriptor >= 0; }
    quint16 port() const { return m_port; }
    const QString& errorString() const { return m_error; }

    // Each connection taken, not yet encrypted; the receiver owns the descriptor.
    std::function<void(int descriptor)> onConnection;

private:
    void take();
    void pauseUntilNextWindow();

    Pace m_pace;
    int m_descriptor = -1;
    quint16 m_port = 0;
    QString m_error;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_resume;
    QElapsedTimer m_window;
    int m_taken = 0;
};

} // namespace zuvo
