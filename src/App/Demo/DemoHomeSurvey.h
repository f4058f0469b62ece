#pragma once

#include "App/HomeSurvey.h"
#include "DataCategories/HomeFolder.h"
#include "DataCategories/Preflight/AppCompatibilityEntry.h"

#include <QList>

namespace zuvo {

class Session;

// The demonstration's home: every category selected with a made-up size, the user files' folders,
// five Flatpak and native applications of which three are missing here, and the made-up
// developer tools of an ARM64 machine. Measuring the categories also lists the applications, so a demonstration
// starts each run with its own.
class DemoHomeSurvey : public HomeSurvey {
public:
    explicit DemoHomeSurvey(Session& session);

    static QList<AppCompatibilityEntry> applications();
    // The made-up home's folders for the user files, under `home`.
    static QList<HomeFolder> homeFolders(const QString& home);

    void measureCategories() override;
    void listApplications() override;
    QCoro::Task<> scanDeveloperTools() override;
    void listHomeFolders() override;

private:
    Session& m_session;
};

} // namespace zuvo
