#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QUrl>

// Declares a logging category for one component: "com.zuvo.app.<component>".
#define ZUVO_LOGGING_CATEGORY(name, component) Q_LOGGING_CATEGORY(name, "com.zuvo.app." component)

namespace zuvo {

// Values written to the log are private unless marked public: paths, names and codes could
// identify a person or unlock a pairing, so a release log shows a placeholder instead.
class Log {
public:
    static constexpr const char* kPrivate = "<private>";

    static QString privateValue(const QString& value);
    static QByteArray privateUtf8(const QString& value);

    // An endpoint as the log may show it: its user information and query can carry
    // credentials or tokens, so both are left out.
    static QString endpoint(const QUrl& url);
    // `text` with every full form of `url` in it (network error texts quote the request's URL)
    // replaced by the form endpoint() gives.
    static QString withLoggableEndpoint(QString text, const QUrl& url);
};

} // namespace zuvo
