#include "ConfigurationProfile/ManagedDeploymentConfig.h"

namespace zuvo {

namespace {

// Horizontal white space only: a line break is part of the text.
bool isHorizontalSpace(QChar c)
{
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
    if (deploymentMode != DeploymentMode::managed)
        return {};
    if (userPrincipal && !trimmedHorizontally(*userPrincipal).isEmpty())
        return {};
    return {QStringLiteral("zuvo.userPrincipal")};
}

std::optional<QString> ManagedDeploymentConfig::shortUsername() const
{
    if (!userPrincipal)
        return std::nullopt;
    const QString principal = trimmedHorizontally(*userPrincipal);
    if (principal.isEmpty())
        return std::nullopt;
    const qsizetype at = principal.indexOf(QLatin1Char('@'));
    return at < 0 ? principal : principal.left(at);
}

} // namespace zuvo
