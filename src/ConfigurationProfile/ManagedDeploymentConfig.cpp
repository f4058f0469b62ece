/*
 * Checks the managed-deployment settings for the keys managed mode needs, and derives the short
 * user name. The principal is trimmed of spaces and tabs only, so a line break still counts as
 * content.
 */
#include "ConfigurationProfile/ManagedDeploymentConfig.h"

namespace zuvo {

namespace {

// Horizontal white space only: a line break is part of the text.
bool isHorizontalSpace(QChar c)
{
    // Separator_Space covers the ordinary and the no-break space. A tab belongs to the control
    // category, so it has to be named on its own.
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimmedHorizontally(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHorizontalSpace(text[begin]))
        ++begin;
    while (end > begin && isHorizontalSpace(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

QStringList ManagedDeploymentConfig::missingRequiredKeys() const
{
    // Interactive mode needs neither key, so it never reports anything missing.
    if (deploymentMode != DeploymentMode::managed)
        return {};
    QStringList missing;
    if (!userPrincipal || trimmedHorizontally(*userPrincipal).isEmpty())
        missing.append(QStringLiteral("zuvo.userPrincipal"));
    // Counted in characters, not UTF-16 units.
    if (!managedPairingSecret || managedPairingSecret->toUcs4().size() < kMinimumPairingSecretLength)
        missing.append(QStringLiteral("zuvo.managedPairingSecret"));
    return missing;
}

std::optional<QString> ManagedDeploymentConfig::shortUsername() const
{
    if (!userPrincipal)
        return std::nullopt;
    const QString principal = trimmedHorizontally(*userPrincipal);
    if (principal.isEmpty())
        return std::nullopt;
    // Only the first '@' splits, so "ann@x@y" gives "ann". A principal that starts with '@' gives
    // an empty name, not nothing.
    const qsizetype at = principal.indexOf(QLatin1Char('@'));
    return at < 0 ? principal : principal.left(at);
}

} // namespace zuvo
