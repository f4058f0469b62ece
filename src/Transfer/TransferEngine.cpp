#include "Transfer/TransferEngine.h"

#include "Platform/PropertyUpdate.h"
#include "DataCategories/CategoryHandlers/ApplicationDataHandler.h"
#include "DataCategories/CategoryHandlers/BrowserDataHandler.h"
#include "DataCategories/CategoryHandlers/KeychainHandler.h"
#include "DataCategories/CategoryHandlers/SystemSettingsHandler.h"
#include "DataCategories/CategoryHandlers/UserFilesHandler.h"
#include "DataCategories/DataCategory.h"
#include "Platform/AppPaths.h"
#include "Platform/Json.h"
#include "Transfer/Wire/TransferError.h"
#include "Transfer/Wire/WireFormat.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <system_error>
#include <variant>

#include <sys/statvfs.h>

namespace zuvo {

TransferEngine::TransferEngine(DeviceRole role, std::shared_ptr<TransferConnection> connection, QString transferID,
                               Clock& clock, QObject* parent)
    : QObject(parent)
    , m_role(role)
    , m_transferID(std::move(transferID))
    , m_connection(std::move(connection))
    , m_clock(clock)
    , m_progress(std::make_shared<TransferProgress>(clock))
{
}

TransferEngine::~TransferEngine() = default;

void TransferEngine::setSessionKey(const std::optional<QByteArray>& key)
{
    if (!key)
        return;
    m_sessionKey = key;
    registerHandler(std::make_shared<KeychainHandler>(QStringLiteral("keychain"), *key));
}

void TransferEngine::setConflictPolicy(ConflictPolicy policy)
{
    updateProperty(this, m_conflictPolicy, policy, &TransferEngine::conflictPolicyChanged);
}

void TransferEngine::setBandwidthCap(std::optional<double> megabitsPerSecond)
{
    std::optional<ThrottleBudget> budget;
    // NaN fails the comparison too and means no cap.
    if (megabitsPerSecond && *megabitsPerSecond >= 1.0)
        budget = ThrottleBudget{std::max(*megabitsPerSecond * 125'000.0, 1.0), m_clock.monotonic()};
    updateProperty(this, m_throttle, budget, &TransferEngine::throttleChanged);
}

void TransferEngine::setOnDestinationCategoryFinalized(CategoryFinalizedCallback callback)
{
    m_onDestinationCategoryFinalized = std::move(callback);
}

void TransferEngine::setUserMapping(const UserMapping& mapping, UserAccountMapper* mapper,
                                    PermissionsCorrector* corrector)
{
    const bool changed = m_userMapping != mapping;
    m_userMapping = mapping;
    m_userMapper = mapper;
    m_permissionsCorrector = corrector;
    if (changed)
        Q_EMIT userMappingChanged();
}

void TransferEngine::registerHandler(std::shared_ptr<const CategoryTransferHandler> handler)
{
    if (!handler)
        return;
    m_categoryHandlers[handler->categoryID()] = std::move(handler);
}

const CategoryTransferHandler* TransferEngine::handler(const QString& categoryID) const
{
    const auto found = m_categoryHandlers.find(categoryID);
    return found == m_categoryHandlers.end() ? nullptr : found->second.get();
}

void TransferEngine::prepare(const TransferManifest& manifest)
{
    m_manifest = manifest;
    Q_EMIT manifestChanged();

    TransferProgress& progress = *m_progress;
    progress.setTotalBytes(manifest.totalSize);
    progress.setTotalFiles(manifest.itemCount());
    progress.setTotalCategories(manifest.categoryOrder.size());
    progress.setTransferring(false);

    TransferProgress::CategoryMap categories = progress.categoryProgress();
    for (const QString& categoryID : manifest.categoryOrder) {
        CategoryProgress entry;
        entry.categoryID = categoryID;
        entry.categoryName = DataCategory::displayNameFor(categoryID);
        for (const qsizetype index : manifest.indexesForCategory(categoryID)) {
            entry.totalBytes += manifest.item(index).size;
            ++entry.totalFiles;
        }
        categories[categoryID] = entry;
    }
    progress.setCategoryProgress(std::move(categories));

    registerDefaultHandlers();
}

void TransferEngine::registerDefaultHandlers()
{
    const auto registerMissing = [this](const QString& categoryID, auto make) {
        if (!m_categoryHandlers.contains(categoryID))
            m_categoryHandlers[categoryID] = make(categoryID);
    };
    registerMissing(QStringLiteral("userFiles"), [](const QString& id) { return std::make_shared<UserFilesHandler>(id); });
    registerMissing(QStringLiteral("applicationData"),
                    [](const QString& id) { return std::make_shared<ApplicationDataHandler>(id); });
    registerMissing(QStringLiteral("systemSettings"),
                    [](const QString& id) { return std::make_shared<SystemSettingsHandler>(id); });
    registerMissing(QStringLiteral("browserData"),
                    [](const QString& id) { return std::make_shared<BrowserDataHandler>(id); });
}

QCoro::Task<> TransferEngine::sendMessage(MessageType type, const std::function<void(MessageHeader&)>& extra)
{
    MessageHeader header;
    header.type = type;
    header.transferID = m_transferID;
    header.sequenceNumber = nextSequence();
    if (extra)
        extra(header);
    co_await whileAlive(m_connection->send(header));
}

QCoro::Task<> TransferEngine::sendManifest(const TransferManifest& manifest)
{
    // A manifest of many files takes a while to encode; that happens off the main thread.
    // The job is made outside the co_await: a capturing lambda inside the awaited expression is
    // destroyed twice by GCC 12.
    using Encoded = std::variant<QByteArray, std::exception_ptr>;
    auto encoding = QtConcurrent::run([manifest]() -> Encoded {
        try {
            return json::encode(manifest, json::Format::Compact);
        } catch (...) {
            return std::current_exception();
        }
    });
    const Encoded encoded = co_await whileAlive(std::move(encoding));
    if (const auto* error = std::get_if<std::exception_ptr>(&encoded))
        std::rethrow_exception(*error);
    // The manifest travels as the payload: a header field would carry it base64-encoded.
    // Temporaries with destructors stay out of the co_await expression (GCC 12 destroys them twice).
    QByteArray payload = std::get<QByteArray>(encoded);
    co_await sendRecord(MessageType::manifest, std::move(payload), "Manifest");
}

QCoro::Task<> TransferEngine::sendRecord(MessageType type, QByteArray payload, const char* what,
                                         std::optional<quint64> sequence)
{
    if (quint64(payload.size()) > WireFormat::maxPayloadSize(type))
        throw TransferError::encodingError(QString::fromLatin1(what) + QStringLiteral(" too large: ")
                                           + QString::number(payload.size()));
    MessageHeader header;
    header.type = type;
    header.transferID = m_transferID;
    header.sequenceNumber = sequence ? *sequence : nextSequence();
    if (!payload.isEmpty())
        header.payloadSize = std::uint32_t(payload.size());
    co_await whileAlive(m_connection->send(header, payload));
}

void TransferEngine::emitProgress()
{
    Q_EMIT progressUpdated();
}

void TransferEngine::finishProgressStream()
{
    if (m_progressFinished)
        return;
    m_progressFinished = true;
    Q_EMIT progressFinished();
}

QCoro::Task<> TransferEngine::waitWhilePaused()
{
    while (m_isPaused && !m_isCancelled)
        co_await whileAlive(m_clock.sleep(kPausePollInterval));
}

quint64 TransferEngine::availableDiskSpace()
{
    struct statvfs volume {};
    const QByteArray home = QFile::encodeName(AppPaths::homeFolder());
    if (::statvfs(home.constData(), &volume) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot read the free space of the home volume");
    return quint64(volume.f_bavail) * quint64(volume.f_frsize);
}

} // namespace zuvo
