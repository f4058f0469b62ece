#pragma once

#include <QByteArray>

namespace zuvo::test {

// An XML property list whose root dictionary holds `body` (the <key>/<value> pairs).
inline QByteArray plistDictionary(const QByteArray& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<plist version=\"1.0\"><dict>"
        + body + "</dict></plist>\n";
}

} // namespace zuvo::test
