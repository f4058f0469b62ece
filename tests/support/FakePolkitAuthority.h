#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QString>
#include <QThread>

#include <utility>
#include <vector>

namespace zuvo::test {

class PrivateSystemBus;

// The system's authorisation service as a test needs it, on a private bus: it answers
// CheckAuthorization as the test says, records every question, and ends a question that its
// asker cancels (CancelCheckAuthorization) with the service's Cancelled error. It serves on a
// thread of its own, so a test may block while a helper asks it.
class FakePolkitAuthority : public QDBusVirtualObject {
    Q_OBJECT

public:
    struct Question {
        QString subjectKind;
        // The subject's "name" detail: the caller's unique bus name.
        QString subjectName;
        // The user id of the subject's connection.
        uint uid = 0;
        QString action;
        quint32 flags = 0;
        QString cancellationId;
    };

    explicit FakePolkitAuthority(const PrivateSystemBus& bus);
    ~FakePolkitAuthority() override;

    bool isServing() const { return m_serving; }
    void setAllowed(bool allowed);
    // Questions about connections of `uid` are allowed at once, whatever else is in force.
    void allowUser(uint uid);
    std::vector<Question> questions() const;
    // The questions about connections of `uid`.
    std::vector<Question> questionsAbout(uint uid) const;
    // The cancellation ids of the cancelled questions, in the order cancelled.
    std::vector<QString> cancellations() const;
    // Questions are recorded but left unanswered, as while a person is asked for a password,
    // until the answers are released; they then get the answer in force.
    void holdAnswers();
    void releaseAnswers();

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
    QString introspect(const QString& path) const override;

private:
    void answer(const QDBusMessage& question, bool allowed);
    bool handleQuestion(const QDBusMessage& message);
    bool handleCancellation(const QDBusMessage& message);
    uint userOf(const QString& busName) const;

    QThread m_thread;
    QDBusConnection m_bus;
    mutable QMutex m_mutex;
    bool m_allowed = false;
    std::vector<uint> m_allowedUsers;
    std::vector<Question> m_questions;
    std::vector<QString> m_cancellations;
    bool m_holding = false;
    // With their cancellation ids.
    std::vector<std::pair<QDBusMessage, QString>> m_held;
    bool m_serving = false;
};

} // namespace zuvo::test
