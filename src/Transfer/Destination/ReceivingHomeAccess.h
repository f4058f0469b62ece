#pragma once

#include "Transfer/Wire/HomeAccess.h"

#include <QCoroTask>
#include <QString>

namespace zuvo {

class HelperInstaller;

// Whether this program can write into the home of the account that receives the data: the home
// of the account it runs as, any account's as root, another account's only through the
// privileged helper, when that answers. The destination tells the source with every pre-flight
// answer, and its own account screen says it, so that a transfer that could place nothing never
// starts. Used on the main thread.
class ReceivingHomeAccess {
public:
    // Who runs this program.
    struct RunningAccount {
        QString loginName;
        QString homeFolder;
        bool isRoot = false;

        // This process's.
        static RunningAccount ofProcess();

        bool operator==(const RunningAccount&) const = default;
    };

    // The verdict for receiving into `account`, whose home is `homeFolder`; the helper is asked
    // only when neither the account's own home nor root's rights let this program write there.
    static QCoro::Task<HomeAccess> judge(RunningAccount running, QString account, QString homeFolder,
                                         HelperInstaller& helper);
};

} // namespace zuvo
