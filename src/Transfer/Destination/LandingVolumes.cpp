#include "Transfer/Destination/LandingVolumes.h"

#include <QFile>
#include <QHash>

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

} // namespace

std::vector<LandingVolumes::Volume> LandingVolumes::of(const TransferManifest& manifest,
                                                       const FilePlacement& placement)
{
    const QString& home = placement.rule.homeFolder();
    std::vector<Volume> volumes{{home, 0, true}};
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
            // A folder still to be made lands on the file system of the nearest one there is.
            QString existing = folder;
            std::optional<dev_t> device = deviceOf(existing);
            while (!device && existing.size() > home.size()) {
                existing = existing.left(existing.lastIndexOf(QLatin1Char('/')));
                device = deviceOf(existing);
            }
            if (device) {
                const auto found = byDevice.constFind(*device);
                if (found != byDevice.constEnd()) {
                    volume = *found;
                } else {
                    volume = volumes.size();
                    byDevice.insert(*device, volume);
                    volumes.push_back({existing, 0, false});
                }
            }
            byFolder.insert(folder, volume);
        }
        volumes[volume].needed += item.size;
    }
    return volumes;
}

} // namespace zuvo
