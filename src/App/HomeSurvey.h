#pragma once

#include <QCoroTask>

namespace zuvo {

// What the choice of what moves learns of this home: how large the categories are, which
// applications keep data here, which developer tools are installed and which folders the user
// files can take. Measured and scanned in the background in a migration; made up in a
// demonstration. Each result lands in its service (the category manager, the compatibility list,
// the developer-tools detector and plan, the home-folder scanner).
class HomeSurvey {
public:
    virtual ~HomeSurvey() = default;

    // Sizes the categories of the list.
    virtual void measureCategories() = 0;
    // Lists the applications with data here and whether they are installed.
    virtual void listApplications() = 0;
    // Finds the developer tools and builds the plan of what of them moves; the task ends with
    // the plan built, and runs on by itself when it is not awaited.
    virtual QCoro::Task<> scanDeveloperTools() = 0;
    // Lists the home's folders for the user files, unless they are listed or being listed.
    virtual void listHomeFolders() = 0;
};

} // namespace zuvo
