#include "EngineeringTools/FileProbe.h"

#include "Platform/CodePointOrder.h"
#include "Platform/HomeFileReader.h"
#include "Platform/PathText.h"

#include <QFile>
#include <QMutexLocker>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace zuvo {

namespace {

// Shell start-up files and version lists are a few kilobytes; anything this large is not one.
constexpr qint64 kMaxReadSize = 1024 * 1024;

} // namespace

FileProbe::FileProbe(const QString& homeFolder)
    : m_home(homeFolder)
    , m_files(homeFolder)
{
}

std::optional<struct stat> FileProbe::status(const QString& path) const
{
    if (path.isEmpty())
        return std::nullopt;
    const MovedHomeFiles::Reached reached = m_files.look(path, MovedHomeFiles::FinalLink::followedInOwnHome);
    // Only below a kept home is a link looked at rather than followed.
    if (reached.error == 0 && !S_ISLNK(reached.status.st_mode))
        return reached.status;
    if (reached.error == 0)
        note(path);
    else if (reached.error == ELOOP && reached.onTheWay)
        noteLinkOnTheWay(path);
    return std::nullopt;
}

bool FileProbe::exists(const QString& path) const
{
    return status(path).has_value();
}

bool FileProbe::isFolder(const QString& path) const
{
    const auto found = status(path);
    return found && S_ISDIR(found->st_mode);
}

std::optional<QStringList> FileProbe::list(const QString& folder) const
{
    if (!isFolder(folder))
        return std::nullopt;
    const std::optional<std::vector<QByteArray>> names = m_files.namesIn(folder);
    if (!names)
        return std::nullopt;
    QStringList decoded;
    decoded.reserve(qsizetype(names->size()));
    for (const QByteArray& name : *names)
        decoded.append(QFile::decodeName(name));
    return decoded;
}

std::optional<QString> FileProbe::readUtf8(const QString& path) const
{
    // Below a kept home, a link at the file is not read through, even one that stays in the home.
    if (m_files.keptHome() && !status(path))
        return std::nullopt;
    const HomeFileReader::Result read = HomeFileReader::read(m_home, path, kMaxReadSize);
    if (!read.bytes)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*read.bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QStringList FileProbe::linksNotFollowed() const
{
    QStringList links;
    {
        const QMutexLocker locked(&m_lock);
        links = QStringList(m_notFollowed.cbegin(), m_notFollowed.cend());
    }
    std::sort(links.begin(), links.end(), [](const QString& a, const QString& b) { return codePointLess(a, b); });
    return links;
}

void FileProbe::noteLinkOnTheWay(const QString& path) const
{
    const std::optional<QString>& home = m_files.keptHome();
    if (!home)
        return;
    const QString below = home->endsWith(QLatin1Char('/')) ? *home : *home + QLatin1Char('/');
    if (!path.startsWith(below))
        return;
    // Looked at from the home down, each folder on the way as the look that met the link.
    for (qsizetype slash = path.indexOf(QLatin1Char('/'), below.size()); slash > 0;
         slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
        const QString folder = path.left(slash);
        const MovedHomeFiles::Reached reached = m_files.look(folder);
        if (reached.error != 0)
            return;
        if (S_ISLNK(reached.status.st_mode)) {
            note(folder);
            return;
        }
    }
}

void FileProbe::note(const QString& link) const
{
    const QMutexLocker locked(&m_lock);
    m_notFollowed.insert(PathText::tildePath(link, m_home));
}

} // namespace zuvo
