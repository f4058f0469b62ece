#pragma once

#include "Platform/AppPaths.h"
#include "support/ScopedEnv.h"

#include <QFile>
#include <QString>

namespace zuvo::test {

// Has this process keep its own data (checkpoints, logs) below `folder` for one scope, whether
// it runs as root or not, then where the test program kept it before.
class ScopedDataHome {
public:
    explicit ScopedDataHome(const QString& folder)
        : m_before(QFile::decodeName(qgetenv("XDG_DATA_HOME")))
        , m_variable("XDG_DATA_HOME", QFile::encodeName(folder))
    {
        AppPaths::setRootDataHome(folder);
    }
    ~ScopedDataHome() { AppPaths::setRootDataHome(m_before); }
    ScopedDataHome(const ScopedDataHome&) = delete;
    ScopedDataHome& operator=(const ScopedDataHome&) = delete;

private:
    QString m_before;
    ScopedEnv m_variable;
};

} // namespace zuvo::test
