#pragma once

#include "Transfer/Wire/HomeAccess.h"

#include <QCoroTask>
#include <QString>

#include <functional>

namespace zuvo {

class HelperInstaller;

// Whether this program can write into the home of the account that receives the data: the home
// of the account it runs as; another account's own home as root, which refuses a home the
// account does not own as the privileged helper does, also the home root runs in and serves,
// which is never root's own; another account's only through the helper, when that answers. The
// destination tells the source with every pre-flight answer, and its own account screen says
// it, so that a transfer that could place nothing never starts. Used on the main thread.
class ReceivingHomeAccess {
public:
    // Whether an account owns a home, as the account database says.
    using HomeOwnership = std::function<bool(const QString& account, const QString& homeFolder)>;

    // Who runs this program.
    struct RunningAccount {
        QString loginName;
        // The home it runs in, which root serves whoever's it is.
        QString homeFolder;
        bool isRoot = false;
        // Whose homes root may receive into: by this computer's account database (ownsHome())
        // unless another is given.
        HomeOwnership ownsHome = &ReceivingHomeAccess::ownsHome;
        // The running account's own home, which for root is root's whatever home it serves;
        // `homeFolder` when empty.
        QString ownHomeFolder;

        // This process's.
        static RunningAccount ofProcess();
    };

    // The verdict for receiving into `account`, whose home is `homeFolder`; the helper is asked
    // only when neither the account's own home nor root's rights let this program write there.
    static QCoro::Task<HomeAccess> judge(RunningAccount running, QString account, QString homeFolder,
                                         HelperInstaller& helper);
    // Whether `homeFolder`, with the links on the way to it followed, is a folder that `account`,
    // one of this computer's accounts, owns.
    static bool ownsHome(const QString& account, const QString& homeFolder);
};

} // namespace zuvo
