/*
 * Adapts the developer-tools plan and its detector to the manifest builder's provider interface.
 * Both are held by reference, so they must outlive this object.
 */
#include "App/EngineeringPlanItems.h"

#include "EngineeringTools/EngineeringManifestItems.h"
#include "EngineeringTools/EngineeringMigrationPlan.h"
#include "EngineeringTools/EngineeringToolsDetector.h"

namespace zuvo {

EngineeringPlanItems::EngineeringPlanItems(const EngineeringMigrationPlan& plan,
                                           const EngineeringToolsDetector& detector)
    : m_plan(plan)
    , m_detector(detector)
{
}

QList<TransferManifest::FileItem>
EngineeringPlanItems::buildManifestItems(const QString& homeFolder, const std::optional<UserMapping>& userMapping) const
{
    // The detector's inventory is read at each call, so the items follow its latest scan. The
    // context is built from `homeFolder` alone.
    return EngineeringManifestItems::build(m_plan, m_detector.inventory(), userMapping,
                                           EngineeringManifestItems::Context::forHome(homeFolder));
}

} // namespace zuvo
