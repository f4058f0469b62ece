#include "EngineeringTools/FileProbe.h"

#include <QFile>
#include <QStringDecoder>

#include <dirent.h>

#include <memory>

namespace zuvo {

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

std::optional<QString> FileProbe::readUtf8(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace zuvo
