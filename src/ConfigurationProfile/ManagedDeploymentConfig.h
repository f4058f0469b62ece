#pragma once

#include "ConfigurationProfile/DeploymentMode.h"
#include "ConfigurationProfile/DeploymentRole.h"
#include "ConfigurationProfile/ManagedMigrationSource.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace zuvo {

// The managed-deployment settings of the profile, resolved into their enumerations.
struct ManagedDeploymentConfig {
    DeploymentMode deploymentMode = DeploymentMode::interactive;
    std::optional<QString> userPrincipal;
    ManagedMigrationSource migrationSource = ManagedMigrationSource::automatic;
    QStringList migrationCategories;
    bool requireManagedSource = false;
    DeploymentRole deploymentRole = DeploymentRole::destination;
    std::optional<QUrl> telemetryEndpoint;
    std::optional<QString> brandingName;
    // The password both managed machines prove to each other when they pair; never logged or
    // shown.
    std::optional<QString> managedPairingSecret;

    // A pairing secret shorter than this is as good as none.
    static constexpr qsizetype kMinimumPairingSecretLength = 16;

    bool operator==(const ManagedDeploymentConfig&) const = default;

    // The profile keys that managed mode needs and this profile lacks.
    QStringList missingRequiredKeys() const;
    // The account-name part of the principal ("ann" of "ann@example.org").
    std::optional<QString> shortUsername() const;
};

} // namespace zuvo
