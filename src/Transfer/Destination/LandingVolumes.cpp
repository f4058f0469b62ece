#include "Transfer/Destination/LandingVolumes.h"

#include <QFile>
#include <QHash>

#include <optional>
#include <utility>

#include <sys/stat.h>

namespace zuvo {

namespace {

std::optional<dev_t> deviceOf(const QString& folder)
{
    struct stat status {};
    if (::stat(QFile::encodeName(folder).constData(), &status) != 0)
        return std::nullopt;
    return status.st_dev;
}

// The volume of a file landing in `folder`, with its file system; none when nothing on the way
// can be looked at.
std::pair<LandingVolumes::Volume, std::optional<dev_t>> volumeWithDevice(const QString& folder, const QString& home)
{
    // A folder still to be made lands on the file system of the nearest one there is.
    QString existing = folder;
    std::optional<dev_t> device = deviceOf(existing);
    while (!device && existing.size() > home.size()) {
        existing = existing.left(existing.lastIndexOf(QLatin1Char('/')));
        device = deviceOf(existing);
    }
    if (!device || !existing.startsWith(home) || existing.size() <= home.size() || deviceOf(home) == device)
        return {{home, 0, true, {}}, deviceOf(home)};
    // Up to the highest folder of that file system below the home.
    for (;;) {
        const QString parent = existing.left(existing.lastIndexOf(QLatin1Char('/')));
        if (parent.size() <= home.size() || deviceOf(parent) != device)
            break;
        existing = parent;
    }
    return {{existing, 0, false, {}}, device};
}

} // namespace

LandingVolumes::Volume LandingVolumes::holding(const QString& folder, const QString& home)
{
    return volumeWithDevice(folder, home).first;
}

std::vector<LandingVolumes::Volume> LandingVolumes::of(const TransferManifest& manifest,
                                                       const FilePlacement& placement)
{
    const QString& home = placement.rule.homeFolder();
    std::vector<Volume> volumes{{home, 0, true, {}}};
    QHash<dev_t, size_t> byDevice;
    if (const std::optional<dev_t> device = deviceOf(home))
        byDevice.insert(*device, 0);
    // Many files share a folder: each folder is looked at once.
    QHash<QString, size_t> byFolder;
    for (const TransferManifest::FileItem& item : manifest.items()) {
        const std::optional<QString> target = placement.target(item.relativePath);
        if (!target)
            continue;
        const QString folder = target->left(target->lastIndexOf(QLatin1Char('/')));
        size_t volume = 0;
        if (const auto known = byFolder.constFind(folder); known != byFolder.constEnd()) {
            volume = *known;
        } else {
            auto [found, device] = volumeWithDevice(folder, home);
            if (!found.holdsHome && device) {
                if (const auto same = byDevice.constFind(*device); same != byDevice.constEnd()) {
                    volume = *same;
                } else {
                    volume = volumes.size();
                    byDevice.insert(*device, volume);
                    volumes.push_back(std::move(found));
                }
            }
            byFolder.insert(folder, volume);
        }
        Volume& landing = volumes[volume];
        landing.needed += item.size;
        if (!landing.categories.contains(item.categoryID))
            landing.categories.append(item.categoryID);
    }
    return volumes;
}

} // namespace zuvo
