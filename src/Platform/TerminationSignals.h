#pragma once

#include <QObject>

namespace zuvo {

// SIGTERM, SIGINT and SIGHUP (a service manager stopping the program, Ctrl+C, the end of the
// session) as a Qt signal on the thread that made this object, so that the program ends as its
// own Quit ends it. The signal handler only writes the signal's number to a pipe whose other end
// the event loop watches; nothing else happens inside it. One at a time per process: while it
// lives the three signals no longer end the process by themselves, and once it is gone they do
// again, unless the process is ending (holdUntilExit()).
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Whether the signals are caught: false when the pipe could not be made.
    bool isCatching() const { return m_readEnd >= 0; }
    // The process is ending: from now until it exits the signals end nothing, also once this
    // object is gone, so that a second one never cuts short the end under way (its log, its
    // temporary folder). While this object lives they are still told.
    void holdUntilExit();

Q_SIGNALS:
    // One of the signals arrived; `number` is which.
    void received(int number);

private:
    void readPending();

    int m_readEnd = -1;
    int m_writeEnd = -1;
    bool m_holdUntilExit = false;
};

} // namespace zuvo
