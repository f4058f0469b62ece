#include "Transfer/Wire/HomeAccess.h"

#include <QCoreApplication>

namespace zuvo {

QString HomeAccess::refusalHere() const
{
    return QCoreApplication::translate("HomeAccess",
                                       "zuvo on this computer runs as %1 and cannot write into %2's home. Install the "
                                       "privileged helper, or run zuvo as %2.")
        .arg(runningAs, account);
}

QString HomeAccess::refusalThere() const
{
    return QCoreApplication::translate("HomeAccess",
                                       "zuvo on the new computer runs as %1 and cannot write into %2's home. Install "
                                       "the privileged helper there, or run zuvo there as %2.")
        .arg(runningAs, account);
}

} // namespace zuvo
