#include "DataCategories/CategoryHandlers/EngineeringToolsHandler.h"

#include "EngineeringTools/HomeFolderProbes.h"
#include "Helpers/HelperRequests.h"
#include "Platform/PathPrefix.h"
#include "Platform/PathText.h"

#include <algorithm>
#include <array>

namespace zuvo {

QStringList EngineeringToolsHandler::validateSourceAccess(const QList<TransferManifest::FileItem>&) const
{
    return {};
}

QCoro::Task<> EngineeringToolsHandler::finishImport(CategoryImport import) const
{
    import.rewriteTextFiles(
        [](const QString& relativePath) { return isShellOrToolConfig(relativePath) || isEditorSettings(relativePath); });

    // The SSH folder's modes matter to the tools that read it; without the helper it keeps the
    // modes it arrived with.
    const bool hasSSHFolder = std::any_of(import.items.cbegin(), import.items.cend(),
                                          [](const auto& item) { return isInSSHFolder(item.relativePath); });
    if (!import.mapping || !import.helper || !hasSSHFolder)
        co_return;
    HelperRequests helper(*import.helper);
    co_await helper.fixSSHPermissions(import.mapping->destinationHomeFolder, import.mapping->destinationUsername);
}

bool EngineeringToolsHandler::isShellOrToolConfig(const QString& relativePath)
{
    static const std::array<QLatin1StringView, 16> names{
        QLatin1StringView(".zshrc"),          QLatin1StringView(".zprofile"),     QLatin1StringView(".zshenv"),
        QLatin1StringView(".bashrc"),         QLatin1StringView(".bash_profile"), QLatin1StringView(".bash_logout"),
        QLatin1StringView(".profile"),        QLatin1StringView(".gitconfig"),    QLatin1StringView(".gemrc"),
        QLatin1StringView(".npmrc"),          QLatin1StringView(".tool-versions"), QLatin1StringView(".ruby-version"),
        QLatin1StringView(".python-version"), QLatin1StringView(".nvmrc"),        QLatin1StringView(".asdfrc"),
        QLatin1StringView(".mise.toml"),
    };
    const QString name = PathText::lastComponent(relativePath);
    if (name.startsWith(QLatin1String("Brewfile-migration-")))
        return true;
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool EngineeringToolsHandler::isEditorSettings(const QString& relativePath)
{
    static const QStringList places = HomeFolderProbes::editorSettingsPlaces();
    return std::any_of(places.cbegin(), places.cend(),
                       [&](const QString& place) { return PathPrefix::containsStrictly(place, relativePath); });
}

bool EngineeringToolsHandler::isInSSHFolder(const QString& relativePath)
{
    return relativePath.contains(QLatin1String("/.ssh/")) || relativePath.endsWith(QLatin1String("/.ssh"));
}

} // namespace zuvo
