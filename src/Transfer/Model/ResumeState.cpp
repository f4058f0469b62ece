/*
 * Keeps the destination's checkpoints as one JSON file per transfer, named after its identifier,
 * in the transfers folder. Every path comes from filePath(), which gives nothing for an identifier
 * that isValidTransferID() refuses, so save, write, load and remove never reach a file for such an
 * identifier. Records are read through readFile(), which drops any record whose transferID differs
 * from the name it was looked up by, and they are written through AtomicFile with owner-only
 * permissions.
 */
#include "Transfer/Model/ResumeState.h"

#include "Platform/AppPaths.h"
#include "Platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace zuvo {

namespace {

// Identifiers longer than this are refused, and so are empty ones.
constexpr qsizetype kMaxTransferIDLength = 64;
const QString kExtension = QStringLiteral(".json");

// Gives nothing when the file will not open, does not decode, or holds a record of another
// transfer; for example, "a1.json" holding transferID "b2" reads as nothing.
std::optional<ResumeState> readFile(const QString& path, const QString& expectedID)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    auto state = json::tryDecode<ResumeState>(file.readAll());
    if (!state || state->transferID != expectedID)
        return std::nullopt;
    return state;
}

} // namespace

QString ResumeState::transfersDirectory()
{
    return AppPaths::transfersFolder();
}

bool ResumeState::isValidTransferID(const QString& transferID)
{
    if (transferID.isEmpty() || transferID.size() > kMaxTransferIDLength)
        return false;
    // Only ASCII letters, digits and '-' pass, so neither '/' nor '.' can appear, and an
    // identifier such as "../x" cannot lead out of the folder.
    return std::all_of(transferID.cbegin(), transferID.cend(), [](QChar c) {
        return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
    });
}

std::optional<QString> ResumeState::filePath(const QString& transferID)
{
    if (!isValidTransferID(transferID))
        return std::nullopt;
    // For example, "a1-b" gives the transfers folder followed by "/a1-b.json".
    return transfersDirectory() + QLatin1Char('/') + transferID + kExtension;
}

bool ResumeState::save(QString* error) const
{
    return write(transferID, encoded(), error);
}

bool ResumeState::write(const QString& transferID, QByteArrayView text, QString* error)
{
    const auto path = filePath(transferID);
    if (!path) {
        if (error)
            *error = QStringLiteral("Invalid transfer identifier");
        return false;
    }
    // Checkpoints name the user's files, so only the user may read them.
    return AtomicFile::write(*path, text, 0600, error);
}

std::optional<ResumeState> ResumeState::load(const QString& transferID)
{
    const auto path = filePath(transferID);
    if (!path)
        return std::nullopt;
    return readFile(*path, transferID);
}

QList<ResumeState> ResumeState::listAll()
{
    const QDir folder(transfersDirectory());
    // Sorting by name gives the order that the stable sort below keeps for records with equal
    // times.
    const QStringList names =
        folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    QList<ResumeState> states;
    for (const QString& name : names) {
        if (!name.endsWith(kExtension, Qt::CaseSensitive))
            continue;
        // A record must name its own file: the discard action deletes by the recorded name.
        const QString id = name.chopped(kExtension.size());
        if (!isValidTransferID(id))
            continue;
        if (auto state = readFile(folder.filePath(name), id))
            states.append(std::move(*state));
    }
    // Orders by updatedAt, newest first; being stable, it leaves ties in file-name order.
    std::stable_sort(states.begin(), states.end(),
                     [](const ResumeState& a, const ResumeState& b) { return a.updatedAt > b.updatedAt; });
    return states;
}

void ResumeState::remove(const QString& transferID)
{
    // An identifier that is refused gives no path, so nothing is removed.
    if (const auto path = filePath(transferID))
        QFile::remove(*path);
}

QByteArray ResumeState::encoded() const
{
    return json::encode(*this, json::Format::Pretty);
}

} // namespace zuvo
