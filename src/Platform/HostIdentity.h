#pragma once

#include <QString>

namespace zuvo {

// How this computer and its user are named to the other machine.
class HostIdentity {
public:
    // The pretty host name (PRETTY_HOSTNAME in machine-info), else the static host name, else
    // the kernel's; `etcRoot` is /etc except in tests.
    static QString hostName(const QString& etcRoot = QStringLiteral("/etc"));
    // The login name of the user the process runs as.
    static QString loginName();
};

} // namespace zuvo
