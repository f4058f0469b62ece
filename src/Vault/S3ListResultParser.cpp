/*
 * Turns a listing body into entries and a continuation token by walking XML events with a delegate
 * that keeps the text seen since the last element boundary. Inside a Contents element a Key and a
 * Size are remembered, and the closing Contents adds an entry only when both were read. parseSize
 * does the strict reading of the number.
 */
#include "Vault/S3ListResultParser.h"

#include "Vault/XmlEvents.h"

#include <limits>

namespace zuvo {
namespace {

class ListResultDelegate {
public:
    QList<S3ListResultParser::Entry> entries;
    std::optional<QString> nextContinuationToken;

    void start(QStringView name)
    {
        // The buffer is cleared at every start and every end, so at an end it holds only the text
        // directly before that end, not the text of nested elements.
        m_buffer.clear();
        if (name == u"Contents") {
            m_inContents = true;
            // Reset so that a Contents lacking a Key or a Size cannot reuse the values of the
            // previous object.
            m_currentKey.reset();
            m_currentSize.reset();
        }
    }

    void characters(QStringView text) { m_buffer += text; }

    void end(QStringView name)
    {
        if (m_inContents) {
            if (name == u"Key") {
                // Keys may begin or end with spaces; they stay part of the key.
                m_currentKey = m_buffer;
            } else if (name == u"Size") {
                m_currentSize = S3ListResultParser::parseSize(m_buffer);
            } else if (name == u"Contents") {
                if (m_currentKey && m_currentSize)
                    entries.append({*m_currentKey, *m_currentSize});
                m_inContents = false;
            }
        } else if (name == u"NextContinuationToken") {
            nextContinuationToken = m_buffer;
        }
        m_buffer.clear();
    }

private:
    bool m_inContents = false;
    std::optional<QString> m_currentKey;
    std::optional<std::uint64_t> m_currentSize;
    QString m_buffer;
};

} // namespace

S3ListResultParser::Result S3ListResultParser::parse(const QByteArray& body)
{
    ListResultDelegate delegate;
    Result result;
    result.xmlError = xmlEvents::read(body, delegate);
    result.entries = std::move(delegate.entries);
    result.nextContinuationToken = std::move(delegate.nextContinuationToken);
    return result;
}

std::optional<std::uint64_t> S3ListResultParser::parseSize(const QString& text)
{
    const QString trimmed = text.trimmed();
    QStringView digits(trimmed);
    bool negative = false;
    if (digits.startsWith(u'+')) {
        digits = digits.mid(1);
    } else if (digits.startsWith(u'-')) {
        negative = true;
        digits = digits.mid(1);
    }
    if (digits.isEmpty())
        return std::nullopt;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const auto digit = std::uint64_t(c.unicode() - u'0');
        // Checks that value * 10 + digit fits before computing it. With value 1844674407370955161,
        // digit 5 lands exactly on the 64-bit maximum and is kept, while digit 6 is refused.
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    if (negative && value != 0)
        return std::nullopt;
    return value;
}

} // namespace zuvo
