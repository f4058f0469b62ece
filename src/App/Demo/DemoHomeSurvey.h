#pragma once

#include "App/HomeSurvey.h"
#include "DataCategories/HomeFolder.h"
#include "DataCategories/Preflight/AppCompatibilityEntry.h"

#include <QList>

namespace zuvo {

class Session;

// The demonstration's home: every category selected with a made-up size, the user files' folders,
// five Flatpak and native applications of which three are missing here, and the made-up
// developer tools of an ARM64 machine; its manifest and review are the story's. Measuring the
// categories also lists the applications, so a demonstration starts each run with its own. It
// lies nowhere on this disk: nothing of this machine's home is read, shown or opened.
class DemoHomeSurvey : public HomeSurvey {
public:
    explicit DemoHomeSurvey(Session& session);

    static QList<AppCompatibilityEntry> applications();
    // The made-up home's folders for the user files, under `home`.
    static QList<HomeFolder> homeFolders(const QString& home);

    std::optional<QString> place() const override;
    void loadCategories() override;
    void measureCategories() override;
    void listApplications() override;
    QCoro::Task<> scanDeveloperTools() override;
    void listHomeFolders() override;
    std::optional<QString> entryNamed(const QString& name) const override;
    std::optional<QString> existingPath(const QString& tildePath) const override;
    void reveal(const QString& path) const override;
    QCoro::Task<BuiltManifest> buildManifest(ManifestRequest request) override;
    QCoro::Task<PreFlightReport> review(std::shared_ptr<PreFlightScanner> scanner, BuiltManifest built,
                                        QList<StagedPrefSummary> staged, QStringList applicationNames) override;

private:
    Session& m_session;
};

} // namespace zuvo
