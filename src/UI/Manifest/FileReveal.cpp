/*
 * Opens a folder itself, else the path's parent folder, as a local file URL through
 * QDesktopServices.
 */
#include "UI/Manifest/FileReveal.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace zuvo {

void FileReveal::reveal(const QString& path)
{
    const QFileInfo info(path);
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

} // namespace zuvo
