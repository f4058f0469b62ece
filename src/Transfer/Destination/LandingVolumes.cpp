/*
 * Totals the bytes of a manifest's files for each file system they will land on below a receiving
 * home. Folders are examined through a Look. asPlacing looks directly, told answers from a map the
 * helper supplied, and remembering caches another Look. volumeWithDevice climbs from a landing
 * folder to the nearest reachable folder, then to the highest folder below the home that is still
 * on that device. of() keys results by folder and by device, so the home stays at index 0 and each
 * other device gets one entry. foldersOnTheWay lists every folder between the home and each
 * landing place.
 */
#include "Transfer/Destination/LandingVolumes.h"

#include "Platform/ConfinedFolder.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace zuvo {

namespace {

QString parentOf(const QString& folder)
{
    // Everything before the last slash: "/h/u/a/b" becomes "/h/u/a". With no slash, left(-1)
    // returns the whole string.
    return folder.left(folder.lastIndexOf(QLatin1Char('/')));
}

// The volume of a file landing in `folder`, with its file system; none when nothing on the way
// can be looked at.
std::pair<LandingVolumes::Volume, std::optional<quint64>> volumeWithDevice(const QString& folder, const QString& home,
                                                                           const LandingVolumes::Look& look)
{
    const LandingVolumes::Folder atHome = look(home);
    // The home's device counts only when the home was reached. Otherwise it stays empty, and no
    // device compares equal to it.
    const std::optional<quint64> homeDevice = atHome.reached ? std::optional(atHome.device) : std::nullopt;
    // A folder still to be made, or beyond where placing goes, lands on the file system of the
    // nearest one placing reaches.
    QString existing = folder;
    LandingVolumes::Folder found = look(existing);
    // Example: with home /h/u and folder /h/u/Music/new/sub, where new does not exist yet, the
    // looks go to .../sub, then .../new, then /h/u/Music.
    while (!found.reached && existing.size() > home.size()) {
        existing = parentOf(existing);
        found = look(existing);
    }
    // Falls back to the home's volume when nothing is reached, when the reached folder is not
    // strictly below the home, or when it shares the home's device. Capacity is then left empty
    // for the caller to read.
    if (!found.reached || !existing.startsWith(home) || existing.size() <= home.size() || homeDevice == found.device)
        return {{home, 0, true, {}, {}}, homeDevice};
    // Up to the highest folder of that file system below the home.
    for (;;) {
        // Climbs while the parent is still below the home and on the same device. Example:
        // /h/u/Music/Rock and /h/u/Music are on one device and /h/u is on another, so the result
        // is /h/u/Music.
        const QString parent = parentOf(existing);
        if (parent.size() <= home.size())
            break;
        const LandingVolumes::Folder above = look(parent);
        if (!above.reached || above.device != found.device)
            break;
        existing = parent;
        found = above;
    }
    return {{existing, 0, false, {}, found.capacity}, found.device};
}

// Where each of the manifest's files and folders lands, each folder once.
QSet<QString> landingFolders(const TransferManifest& manifest, const FilePlacement& placement)
{
    // A file contributes the folder it lands in, and a folder item contributes itself. Paths the
    // placement refuses add nothing.
    QSet<QString> folders;
    for (const TransferManifest::FileItem& item : manifest.items()) {
        if (const std::optional<QString> target = placement.target(item.relativePath))
            folders.insert(parentOf(*target));
    }
    for (const TransferManifest::FolderItem& folder : manifest.folders) {
        if (const std::optional<QString> target = placement.target(folder.relativePath))
            folders.insert(*target);
    }
    return folders;
}

} // namespace

LandingVolumes::Volume LandingVolumes::holding(const QString& folder, const QString& home, const Look& look)
{
    return volumeWithDevice(folder, home, look).first;
}

std::vector<LandingVolumes::Volume> LandingVolumes::of(const TransferManifest& manifest,
                                                       const FilePlacement& placement)
{
    // Many landing folders share parents, so the looks are cached for this one computation.
    return of(manifest, placement, remembering(asPlacing(placement.rule.homeFolder())));
}

std::vector<LandingVolumes::Volume> LandingVolumes::of(const TransferManifest& manifest,
                                                       const FilePlacement& placement, const Look& look)
{
    const QString& home = placement.rule.homeFolder();
    // The home's volume is entry 0 even when no file lands there, and its device is registered at
    // 0.
    std::vector<Volume> volumes{{home, 0, true, {}, {}}};
    QHash<quint64, size_t> byDevice;
    if (const Folder atHome = look(home); atHome.reached)
        byDevice.insert(atHome.device, 0);
    // Many files share a folder: each folder is looked at once.
    QHash<QString, size_t> byFolder;
    for (const TransferManifest::FileItem& item : manifest.items()) {
        const std::optional<QString> target = placement.target(item.relativePath);
        if (!target)
            continue;
        const QString folder = parentOf(*target);
        size_t volume = 0;
        // A folder seen before reuses its volume index without any look.
        if (const auto known = byFolder.constFind(folder); known != byFolder.constEnd()) {
            volume = *known;
        } else {
            auto [found, device] = volumeWithDevice(folder, home, look);
            // Results on the home's volume, or with no device, count at index 0.
            if (!found.holdsHome && device) {
                // Two landing folders on one other device share the entry whose folder was found
                // first.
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
        // Categories are kept unique, in the order their first file appears.
        if (!landing.categories.contains(item.categoryID))
            landing.categories.append(item.categoryID);
    }
    return volumes;
}

QStringList LandingVolumes::foldersOnTheWay(const TransferManifest& manifest, const FilePlacement& placement)
{
    const QString& home = placement.rule.homeFolder();
    QSet<QString> onTheWay;
    for (QString folder : landingFolders(manifest, placement)) {
        // The climb stops at the home, outside it, or at a folder already listed, whose ancestors
        // were listed with it. Example: /h/u/a/b lists b then a; a later /h/u/a/c lists c and
        // stops at a.
        while (folder.size() > home.size() && folder.startsWith(home) && !onTheWay.contains(folder)) {
            onTheWay.insert(folder);
            folder = parentOf(folder);
        }
    }
    return QStringList(onTheWay.cbegin(), onTheWay.cend());
}

LandingVolumes::Look LandingVolumes::asPlacing(const QString& home)
{
    return [home](const QString& folder) {
        Folder found;
        // The home is where the account database says, looked at whoever may enter it.
        if (folder == home) {
            struct stat status {};
            // The home is examined with stat, which follows links, rather than through
            // ConfinedFolder.
            if (::stat(QFile::encodeName(home).constData(), &status) != 0)
                return found;
            // Only a directory counts as reached, though the device is filled in either way.
            found.reached = S_ISDIR(status.st_mode);
            found.device = quint64(status.st_dev);
            found.capacity = VolumeCapacity::of(home);
            return found;
        }
        try {
            // open throws system_error for a folder that cannot be reached, which leaves reached
            // false.
            const ConfinedFolder opened = ConfinedFolder::open(home, folder);
            struct stat status {};
            if (::fstat(opened.fd(), &status) != 0)
                return found;
            found.reached = true;
            found.device = quint64(status.st_dev);
            struct statvfs volume {};
            if (::fstatvfs(opened.fd(), &volume) == 0) {
                // Free space uses the blocks available to unprivileged users. Example: 1000 blocks
                // of 4096 bytes give 4,096,000 free bytes.
                found.capacity = VolumeCapacity{quint64(volume.f_bavail) * quint64(volume.f_frsize),
                                                quint64(volume.f_blocks) * quint64(volume.f_frsize)};
            }
        } catch (const std::system_error&) {
            // Out of reach, or not there yet: not reached.
        }
        return found;
    };
}

LandingVolumes::Look LandingVolumes::told(std::map<QString, Folder> folders, const QString& home)
{
    // The map is shared, so copies of the Look use it without copying it.
    auto known = std::make_shared<const std::map<QString, Folder>>(std::move(folders));
    return [known, home, atHome = asPlacing(home)](const QString& folder) {
        if (folder == home)
            return atHome(folder);
        const auto found = known->find(folder);
        return found != known->end() ? found->second : Folder();
    };
}

LandingVolumes::Look LandingVolumes::remembering(Look look)
{
    auto seen = std::make_shared<QHash<QString, Folder>>();
    // The cache is shared by copies of the returned Look, and it stores unreached answers as well.
    return [seen, look = std::move(look)](const QString& folder) {
        if (const auto known = seen->constFind(folder); known != seen->constEnd())
            return *known;
        const Folder found = look(folder);
        seen->insert(folder, found);
        return found;
    };
}

} // namespace zuvo
