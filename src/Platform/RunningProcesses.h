#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace zuvo {

// The programs the user is running, read from the process table under /proc. Only the
// processes of one user count, as a desktop's list of running applications shows only the
// session's own. Safe on any thread.
class RunningProcesses {
public:
    // The processes of the user the application runs as.
    RunningProcesses();
    // `processRoot` is /proc except in tests, which build a table of their own.
    RunningProcesses(QString processRoot, uid_t user);

    // Whether a process of the user goes by `name` exactly (case and all): its command name,
    // or the file name of the program it was started as or runs.
    bool isRunning(const QString& name) const;

private:
    // The names of one process by those three rules, each once.
    static QStringList namesOf(const QString& processFolder);

    QString m_root;
    uid_t m_user;
};

} // namespace zuvo
