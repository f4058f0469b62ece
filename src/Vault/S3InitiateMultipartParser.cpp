/*
 * Gathers the upload identifier from an initiate-multipart reply by walking XML events with a
 * small delegate. Text is collected between the start and end of each UploadId element, and a
 * later one replaces an earlier one.
 */
#include "Vault/S3InitiateMultipartParser.h"

#include "Vault/XmlEvents.h"

namespace zuvo {
namespace {

class InitiateMultipartDelegate {
public:
    std::optional<QString> uploadID;

    void start(QStringView name)
    {
        // Clearing here keeps text from an earlier UploadId out of this one.
        if (name == u"UploadId") {
            m_inUploadID = true;
            m_buffer.clear();
        }
    }

    void characters(QStringView text)
    {
        if (m_inUploadID)
            m_buffer += text;
    }

    void end(QStringView name)
    {
        if (name == u"UploadId") {
            uploadID = m_buffer;
            m_inUploadID = false;
        }
    }

private:
    bool m_inUploadID = false;
    QString m_buffer;
};

} // namespace

S3InitiateMultipartParser::Result S3InitiateMultipartParser::parse(const QByteArray& body)
{
    InitiateMultipartDelegate delegate;
    Result result;
    result.xmlError = xmlEvents::read(body, delegate);
    result.uploadID = std::move(delegate.uploadID);
    return result;
}

} // namespace zuvo
