#pragma once

#include <QObject>

#include <memory>

namespace zuvo {

class AppState;

// The sessions a window shows: the migration's, which outlives the window, and a demonstration's
// while one runs. The welcome asks for a demonstration on the migration's session, which stays
// on its welcome step; the demonstration is made in a session of its own and shown in its
// place. However it ends (a new migration, or back to the welcome), it is thrown away whole and
// the migration's session is shown again, as it was. Lives on the main thread.
class Sessions : public QObject {
    Q_OBJECT

public:
    explicit Sessions(AppState& migration, QObject* parent = nullptr);
    ~Sessions() override;

    // The session shown: the demonstration's while one runs, else the migration's.
    AppState& current() const;
    AppState& migration() const { return m_migration; }
    // Nothing while no demonstration runs.
    AppState* demonstration() const { return m_demonstration.get(); }

Q_SIGNALS:
    // Another session is shown.
    void currentChanged();

private:
    struct DeleteLater {
        void operator()(AppState* state) const;
    };

    void startDemonstration();
    void endDemonstration();

    AppState& m_migration;
    std::unique_ptr<AppState, DeleteLater> m_demonstration;
};

} // namespace zuvo
