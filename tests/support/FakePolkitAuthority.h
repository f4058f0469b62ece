#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QString>
#include <QThread>

#include <vector>

namespace zuvo::test {

class PrivateSystemBus;

// The system's authorisation service as a test needs it, on a private bus: it answers
// CheckAuthorization as the test says and records every question. It serves on a thread of
// its own, so a test may block while a helper asks it.
class FakePolkitAuthority : public QDBusVirtualObject {
    Q_OBJECT

public:
    struct Question {
        QString subjectKind;
        // The subject's "name" detail: the caller's unique bus name.
        QString subjectName;
        QString action;
        quint32 flags = 0;
    };

    explicit FakePolkitAuthority(const PrivateSystemBus& bus);
    ~FakePolkitAuthority() override;

    bool isServing() const { return m_serving; }
    void setAllowed(bool allowed);
    std::vector<Question> questions() const;
    // Questions are recorded but left unanswered, as while a person is asked for a password,
    // until the answers are released; they then get the answer in force.
    void holdAnswers();
    void releaseAnswers();

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
    QString introspect(const QString& path) const override;

private:
    void answer(const QDBusMessage& question, bool allowed);

    QThread m_thread;
    QDBusConnection m_bus;
    mutable QMutex m_mutex;
    bool m_allowed = false;
    std::vector<Question> m_questions;
    bool m_holding = false;
    std::vector<QDBusMessage> m_held;
    bool m_serving = false;
};

} // namespace zuvo::test
