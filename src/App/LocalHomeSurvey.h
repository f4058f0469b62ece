#pragma once

#include "App/HomeSurvey.h"

namespace zuvo {

class Session;

// This home, measured and scanned in the background.
class LocalHomeSurvey : public HomeSurvey {
public:
    explicit LocalHomeSurvey(Session& session);

    void measureCategories() override;
    void listApplications() override;
    QCoro::Task<> scanDeveloperTools() override;
    void listHomeFolders() override;

private:
    Session& m_session;
};

} // namespace zuvo
