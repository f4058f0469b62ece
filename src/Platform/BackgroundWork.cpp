#include "Platform/BackgroundWork.h"

#include <QThread>

#include <algorithm>

namespace zuvo {

QThreadPool* BackgroundWork::pool()
{
    // Never deleted: destroying a pool waits for its jobs.
    static QThreadPool* const instance = [] {
        auto* created = new QThreadPool;
        // The probes of a scan start together and mostly wait on their programs.
        created->setMaxThreadCount(std::max(QThread::idealThreadCount(), 8));
        return created;
    }();
    return instance;
}

} // namespace zuvo
