#include "Platform/BackgroundWork.h"

#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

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

void BackgroundWork::endProcess(int code)
{
    std::fflush(nullptr);
    std::quick_exit(code);
}

} // namespace zuvo
