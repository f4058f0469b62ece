#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace zuvo {

// How one run of an external program ended, for callers that report each way of failing apart.
struct ProcessOutcome {
    enum class Ending {
        exited,
        // Ended by a signal; `exitCode` is the signal's number.
        crashed,
        failedToStart,
        // Killed after its time-out.
        timedOut,
        // Killed when it printed more than it was allowed to.
        printedTooMuch,
    };

    Ending ending = Ending::failedToStart;
    int exitCode = 0;
    QByteArray standardOutput;
    // What the system said when the program could not start or was stopped.
    QString errorDescription;

    bool succeeded() const { return ending == Ending::exited && exitCode == 0; }
    // The output decoded as UTF-8; nothing when it is not valid UTF-8.
    std::optional<QString> utf8Output() const;
};

} // namespace zuvo
