#pragma once

#include "DataCategories/EngineeringItemsProvider.h"

namespace zuvo {

class EngineeringMigrationPlan;
class EngineeringToolsDetector;

// The developer-tools items of a manifest: the plan's included entries as the detector's latest
// inventory found them. Reads both on the caller's thread, which must be theirs.
class EngineeringPlanItems final : public EngineeringItemsProvider {
public:
    EngineeringPlanItems(const EngineeringMigrationPlan& plan, const EngineeringToolsDetector& detector);

    QList<TransferManifest::FileItem> buildManifestItems(const QString& homeFolder,
                                                         const std::optional<UserMapping>& userMapping) const override;

private:
    const EngineeringMigrationPlan& m_plan;
    const EngineeringToolsDetector& m_detector;
};

} // namespace zuvo
