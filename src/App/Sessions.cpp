#include "App/Sessions.h"

#include "App/AppState.h"
#include "App/AppStateLog.h"
#include "App/Demo/Demonstration.h"

namespace zuvo {

void Sessions::DeleteLater::operator()(AppState* state) const
{
    // Its end is heard from inside its own step machine, which is still running.
    state->deleteLater();
}

Sessions::Sessions(AppState& migration, QObject* parent)
    : QObject(parent)
    , m_migration(migration)
{
    connect(&m_migration, &Session::demonstrationAsked, this, &Sessions::startDemonstration);
}

Sessions::~Sessions() = default;

AppState& Sessions::current() const
{
    return m_demonstration ? *m_demonstration : m_migration;
}

void Sessions::startDemonstration()
{
    if (m_demonstration)
        return;
    qCInfo(lcAppState, "A demonstration starts");
    m_demonstration.reset(Demonstration::make(m_migration).release());
    connect(m_demonstration.get(), &Session::demonstrationEnded, this, &Sessions::endDemonstration);
    Q_EMIT currentChanged();
}

void Sessions::endDemonstration()
{
    if (!m_demonstration)
        return;
    qCInfo(lcAppState, "The demonstration ends");
    // Nothing it does from now on reaches the screens.
    QObject::disconnect(m_demonstration.get(), nullptr, this, nullptr);
    const std::unique_ptr<AppState, DeleteLater> ended = std::move(m_demonstration);
    Q_EMIT currentChanged();
}

} // namespace zuvo
