#include "Transfer/Files/TemporaryJournal.h"

#include "Platform/FileSystemIdentity.h"
#include "Platform/Log.h"
#include "Transfer/Wire/Sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace zuvo {

ZUVO_LOGGING_CATEGORY(lcTemporaryJournal, "TemporaryJournal")

namespace {

constexpr qsizetype kTagDigits = 8;
constexpr qsizetype kRandomDigits = 8;
// What follows a file's name in its temporary sibling's name, before the token.
constexpr const char* kMark = ".zuvo-";
// Entries appended beyond those outstanding before the journal is written whole again.
constexpr qsizetype kCompactAfter = 1024;

// Replaces the file at `path` with `data` in one rename, private to the user; the error
// number when it could not. Nothing is flushed to disk: the entries appended between rewrites
// are not either, and a flush would wait for every received file the file system has yet to
// write.
int replace(const QString& path, const QByteArray& data)
{
    const QFileInfo info(path);
    QByteArray temporary = QFile::encodeName(info.path() + QStringLiteral("/.") + info.fileName()) + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return errno;
    int error = 0;
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t count = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            error = count < 0 ? errno : ENOSPC;
            break;
        }
        written += count;
    }
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && std::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(temporary.constData());
    return error;
}

// The journal is this program's own bookkeeping, in its own folder: read and written with its
// own rights, also by a thread that acts for another account in that account's home. False,
// with errno set, when those rights cannot be taken back.
bool actAsThisProgram(std::optional<FileSystemIdentity>& own)
{
    try {
        own.emplace(FileSystemIdentity::ProcessOwn());
        return true;
    } catch (const std::system_error& error) {
        errno = error.code().value();
        return false;
    }
}

void reportUnwritten(const QString& path, int error)
{
    qCWarning(lcTemporaryJournal, "Cannot write the journal of temporary files %s: %s",
              Log::privateUtf8(path).constData(), std::strerror(error));
}

// An aside's entry: the mark, the file's path, the mark, its hidden name. No temporary file's
// path starts with the mark, and no aside name holds it; an earlier version reads the entry as a
// file of another transfer's and drops it.
constexpr QChar kAsideMark = QChar(0x01);

QString encodedAside(const TemporaryJournal::Aside& aside)
{
    return kAsideMark + aside.path + kAsideMark + aside.name;
}

std::optional<TemporaryJournal::Aside> decodedAside(const QString& entry)
{
    const qsizetype mark = entry.lastIndexOf(kAsideMark);
    if (!entry.startsWith(kAsideMark) || mark <= 1 || mark + 1 == entry.size())
        return std::nullopt;
    return TemporaryJournal::Aside{entry.mid(1, mark - 1), entry.mid(mark + 1)};
}

bool isLowerHex(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
    });
}

} // namespace

TemporaryJournal::TemporaryJournal(const QString& folder, const QString& transferID)
    : m_path(folder + QLatin1Char('/') + transferID + QStringLiteral(".temporaries"))
    , m_tag(tagOf(transferID))
{
}

TemporaryJournal::~TemporaryJournal()
{
    closeFile();
}

QString TemporaryJournal::tagOf(const QString& transferID)
{
    return Sha256::hex(transferID.toUtf8()).left(kTagDigits);
}

QString TemporaryJournal::newToken() const
{
    const quint32 random = QRandomGenerator::global()->generate();
    return m_tag + QString::number(random, 16).rightJustified(kRandomDigits, QLatin1Char('0'));
}

bool TemporaryJournal::isOwnTemporary(const QString& path) const
{
    const QStringView name = QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const QString ending = QLatin1String(kMark) + m_tag;
    const qsizetype tokenAt = name.size() - kRandomDigits;
    return name.startsWith(QLatin1Char('.')) && tokenAt - ending.size() >= 0
        && name.mid(tokenAt - ending.size(), ending.size()) == ending && isLowerHex(name.mid(tokenAt));
}

void TemporaryJournal::record(const QString& temporary)
{
    const QMutexLocker lock(&m_mutex);
    load();
    append(temporary);
    m_outstanding.insert(temporary);
}

QString TemporaryJournal::Aside::asidePath() const
{
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1) + name;
}

bool TemporaryJournal::recordAside(const Aside& aside)
{
    const QMutexLocker lock(&m_mutex);
    load();
    const QString entry = encodedAside(aside);
    m_asides.insert(entry);
    if (append(entry))
        return true;
    m_asides.remove(entry);
    return false;
}

void TemporaryJournal::settleAside(const Aside& aside)
{
    const QMutexLocker lock(&m_mutex);
    load();
    m_asides.remove(encodedAside(aside));
}

QList<TemporaryJournal::Aside> TemporaryJournal::asides()
{
    const QMutexLocker lock(&m_mutex);
    load();
    QStringList entries(m_asides.cbegin(), m_asides.cend());
    entries.sort();
    QList<Aside> asides;
    for (const QString& entry : std::as_const(entries)) {
        if (std::optional<Aside> aside = decodedAside(entry))
            asides.append(std::move(*aside));
    }
    return asides;
}

void TemporaryJournal::settle(const QString& temporary)
{
    const QMutexLocker lock(&m_mutex);
    load();
    m_outstanding.remove(temporary);
}

QStringList TemporaryJournal::outstanding()
{
    const QMutexLocker lock(&m_mutex);
    load();
    QStringList paths(m_outstanding.cbegin(), m_outstanding.cend());
    paths.sort();
    return paths;
}

void TemporaryJournal::compact()
{
    const QMutexLocker lock(&m_mutex);
    load();
    writeWhole();
}

void TemporaryJournal::closeFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void TemporaryJournal::writeWhole()
{
    // The file open for appending is about to be replaced or removed.
    closeFile();
    m_appended = 0;
    std::optional<FileSystemIdentity> own;
    if (!actAsThisProgram(own)) {
        m_behind = true;
        reportUnwritten(m_path, errno);
        return;
    }
    if (m_outstanding.isEmpty() && m_asides.isEmpty()) {
        QFile::remove(m_path);
        m_behind = false;
        return;
    }
    QByteArray entries;
    for (const QSet<QString>* kind : {&m_outstanding, &m_asides}) {
        for (const QString& entry : *kind)
            entries += QFile::encodeName(entry) + '\0';
    }
    // A journal that cannot be written whole keeps what it held, and the entries stay
    // outstanding here: it is tried again at the next entry.
    const int error = replace(m_path, entries);
    m_behind = error != 0;
    if (m_behind)
        reportUnwritten(m_path, error);
}

void TemporaryJournal::load()
{
    if (m_loaded)
        return;
    m_loaded = true;
    std::optional<FileSystemIdentity> own;
    // Read at the next entry instead.
    if (!actAsThisProgram(own)) {
        m_loaded = false;
        return;
    }
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QList<QByteArray> entries = file.readAll().split('\0');
    // What follows the last terminator is an entry cut short: it names no file, and the next
    // entry is not to run into it.
    m_behind = !entries.takeLast().isEmpty();
    for (const QByteArray& entry : std::as_const(entries)) {
        if (entry.isEmpty())
            continue;
        const QString decoded = QFile::decodeName(entry);
        if (decoded.startsWith(kAsideMark))
            m_asides.insert(decoded);
        else
            m_outstanding.insert(decoded);
    }
}

bool TemporaryJournal::append(const QString& entry)
{
    if (m_behind || m_appended > m_outstanding.size() + m_asides.size() + kCompactAfter)
        writeWhole();
    if (m_fd < 0) {
        std::optional<FileSystemIdentity> own;
        if (!actAsThisProgram(own)) {
            m_behind = true;
            reportUnwritten(m_path, errno);
            return false;
        }
        QDir().mkpath(QFileInfo(m_path).path());
        m_fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            m_behind = true;
            reportUnwritten(m_path, errno);
            return false;
        }
    }
    // One write: an entry is never torn by another appended at the same time.
    const QByteArray bytes = QFile::encodeName(entry) + '\0';
    ssize_t written = 0;
    do {
        written = ::write(m_fd, bytes.constData(), size_t(bytes.size()));
    } while (written < 0 && errno == EINTR);
    if (written == bytes.size()) {
        ++m_appended;
        return true;
    }
    // A full disk, or a short write whose piece would run into the next entry: the journal is
    // written whole from what is held here at the next entry.
    const int error = written < 0 ? errno : ENOSPC;
    closeFile();
    m_behind = true;
    reportUnwritten(m_path, error);
    return false;
}

} // namespace zuvo
