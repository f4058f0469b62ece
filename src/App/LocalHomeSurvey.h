/*
 * Declares the HomeSurvey implementation for this machine's home. Its overrides work with the one
 * Session passed at construction, and that reference is the class's only state.
 */
#pragma once

#include "App/HomeSurvey.h"

namespace zuvo {

class Session;

// This home, read, measured and scanned in the background.
class LocalHomeSurvey : public HomeSurvey {
public:
    explicit LocalHomeSurvey(Session& session);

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
    // Held as a reference and not owned, so the session must outlive this survey. A reference
    // member also makes the class neither copy- nor move-assignable.
    Session& m_session;
};

} // namespace zuvo
