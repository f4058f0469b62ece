#include "EngineeringTools/FileProbe.h"

#include "Platform/HomeFileReader.h"

#include <QFile>
#include <QStringDecoder>

#include <dirent.h>

#include <memory>

namespace zuvo {

namespace {

// Shell start-up files and version lists are a few kilobytes; anything this large is not one.
constexpr qint64 kMaxReadSize = 1024 * 1024;

} // namespace

std::optional<struct stat> FileProbe::status(const QString& path)
{
    struct stat result {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &result) != 0)
        return std::nullopt;
    return result;
}

std::optional<struct stat> FileProbe::linkStatus(const QString& path)
{
    struct stat result {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &result) != 0)
        return std::nullopt;
    return result;
}

bool FileProbe::exists(const QString& path)
{
    return status(path).has_value();
}

bool FileProbe::isFolder(const QString& path)
{
    const auto found = status(path);
    return found && S_ISDIR(found->st_mode);
}

std::optional<QStringList> FileProbe::list(const QString& folder)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(QFile::encodeName(folder).constData()), ::closedir);
    if (!dir)
        return std::nullopt;
    QStringList names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names.append(name);
    }
    return names;
}

std::optional<QString> FileProbe::readUtf8(const QString& homeFolder, const QString& path)
{
    const HomeFileReader::Result read = HomeFileReader::read(homeFolder, path, kMaxReadSize);
    if (!read.bytes)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*read.bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace zuvo
