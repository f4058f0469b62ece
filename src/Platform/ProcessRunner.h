#pragma once

#include "Platform/AccountIdentity.h"
#include "Platform/ProcessOutcome.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace zuvo {

// Runs one external program by absolute path with an argument list, never through a shell,
// and blocks until it exits. Standard input is /dev/null unless text is given for it; standard
// error is discarded. The program gets `environment`, by default this process's own. It runs in
// a session of its own, and whatever it started and left running there when it ends (a tool a
// wrapper started, a shell's background job) is ended with it: SIGTERM, then SIGKILL to what
// is left a second later. A program is started only when the account it runs as may trust it
// (ProgramTrust): no other account can have put or changed it, or its interpreter, on its way.
class ProcessRunner {
public:
    // The whole standard output, exactly as printed, when the program started, exited with
    // status 0 within `timeout` (no limit when absent) and printed valid UTF-8; nothing
    // otherwise. A program past its time-out is ended.
    static std::optional<QString> run(const QString& executable, const QStringList& arguments,
                                      std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                      const QProcessEnvironment& environment = QProcessEnvironment(
                                          QProcessEnvironment::InheritFromParent));

    // The same run, telling how it ended whatever happened. `standardInput`, when given, is
    // what the program reads on its standard input, which then ends.
    static ProcessOutcome execute(const QString& executable, const QStringList& arguments,
                                  std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                  const QProcessEnvironment& environment = QProcessEnvironment(
                                      QProcessEnvironment::InheritFromParent),
                                  const std::optional<QByteArray>& standardInput = std::nullopt);

    // The same run as `account`, which root's process takes on in the child before the program
    // starts: its ids and groups, nothing more. The program gets nothing of this process but
    // `environment` and what it must read, and is ended when it runs past `timeout` or prints
    // more than `outputLimit` bytes (the outcome's ending then says so), since what another
    // account controls need not end or stop printing.
    static ProcessOutcome executeAs(const AccountIdentity& account, const QString& executable,
                                    const QStringList& arguments, const QProcessEnvironment& environment,
                                    std::chrono::milliseconds timeout, qint64 outputLimit);

    // Ends every program a run of this process still waits for, with what each started: SIGTERM,
    // and SIGKILL to what is left after `limit`. The process is ending, and what they would
    // still write (into its temporary folder) would outlive it: no program starts after this,
    // its run failing to start it. Safe on any thread, also while the process exits.
    static void stopRunning(std::chrono::milliseconds limit);
};

} // namespace zuvo
