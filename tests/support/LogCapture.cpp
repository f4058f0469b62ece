/*
 * Routes messages of one category into the single active capture, and passes all other messages to
 * the handler installed before it.
 */
#include "support/LogCapture.h"

namespace zuvo::test {

namespace {

// Only one capture at a time: constructing another replaces this pointer.
LogCapture* active = nullptr;

} // namespace

LogCapture::LogCapture(const char* category)
    : m_category(QString::fromLatin1(category))
{
    active = this;
    m_previous = qInstallMessageHandler(&LogCapture::handle);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(m_previous);
    active = nullptr;
}

QStringList LogCapture::texts() const
{
    QStringList out;
    for (const Message& message : m_messages)
        out.append(message.text);
    return out;
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // Matches by category name text, not by category object.
    if (active && context.category && active->m_category == QLatin1String(context.category)) {
        active->m_messages.push_back({type, text});
        return;
    }
    if (active && active->m_previous)
        active->m_previous(type, context, text);
}

} // namespace zuvo::test
