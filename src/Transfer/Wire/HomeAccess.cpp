/*
 * Builds the translated sentence that says why the destination cannot receive, in two wordings: as
 * the destination says it of itself, and as the source says it of the new computer. Each wording
 * picks one of two causes: a home folder that its account does not own, or a program that runs as
 * another account. It then fills in the account names or the folder.
 */
#include "Transfer/Wire/HomeAccess.h"

#include <QCoreApplication>

namespace zuvo {

QString HomeAccess::refusalHere() const
{
    // An unowned home is reported first, whichever account the program runs as, since no account
    // could receive there.
    if (unownedHome) {
        return QCoreApplication::translate("HomeAccess",
                                           "%1's home folder %2 does not belong to %1, so zuvo receives nothing "
                                           "there. Choose another account, or make the folder %1's.")
            .arg(account, *unownedHome);
    }
    return QCoreApplication::translate("HomeAccess",
                                       "zuvo on this computer runs as %1 and cannot write into %2's home. Install the "
                                       "privileged helper, or run zuvo as %2.")
        .arg(runningAs, account);
}

QString HomeAccess::refusalThere() const
{
    if (unownedHome) {
        return QCoreApplication::translate("HomeAccess",
                                           "On the new computer, %1's home folder %2 does not belong to %1, so zuvo "
                                           "receives nothing there. Choose another account there, or make the "
                                           "folder %1's.")
            .arg(account, *unownedHome);
    }
    return QCoreApplication::translate("HomeAccess",
                                       "zuvo on the new computer runs as %1 and cannot write into %2's home. Install "
                                       "the privileged helper there, or run zuvo there as %2.")
        .arg(runningAs, account);
}

} // namespace zuvo
