#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <vector>

namespace zuvo::test {

// Collects what one logging category writes while it lives; other messages go on to the
// handler that was installed before.
class LogCapture {
public:
    struct Message {
        QtMsgType type;
        QString text;
    };

    explicit LogCapture(const char* category);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<Message>& messages() const { return m_messages; }
    QStringList texts() const;
    void clear() { m_messages.clear(); }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text);

    QString m_category;
    std::vector<Message> m_messages;
    QtMessageHandler m_previous = nullptr;
};

} // namespace zuvo::test
