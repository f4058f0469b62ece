#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace zuvo {

// Reads one small file of a home, whoever's it is and whoever runs this process: the file is
// reached from the home one name at a time by descriptor, following a symbolic link only while
// it leads to a place inside the home; opened only once its status, taken without opening it,
// shows a regular file, so that no device, named pipe or socket put at its name is ever opened;
// opened without waiting; and read within a bound of size and time.
// A file that is not there gives nothing; one that cannot be taken is passed over, logged and
// told with why, so that what shows a result can name it. Safe on any thread.
class HomeFileReader {
public:
    struct Result {
        // The whole file; nothing when it is not there or was passed over.
        std::optional<QByteArray> bytes;
        // Why it was passed over ("not a regular file"); empty when it was read or is not there.
        QString problem;
    };

    static constexpr std::chrono::milliseconds kTimeLimit{1'000};

    // `path`: the home itself or a path below it by whole names, as written (no "." or "..").
    static Result read(const QString& home, const QString& path, qint64 maxBytes,
                       std::chrono::milliseconds timeLimit = kTimeLimit);
};

} // namespace zuvo
