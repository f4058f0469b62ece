// The destination's work around each category and at the end of the transfer: the handlers'
// checks and post-processing, the rewriting of old-account paths, the SSH folder repair, the
// hand-over of finished categories and the ownership correction.

#include "Transfer/Model/CategoryTransferHandler.h"
#include "Helpers/HelperInstaller.h"
#include "Transfer/Accounts/PermissionsCorrector.h"
#include "Transfer/TransferEngineReceiveRun.h"
#include "Transfer/Accounts/UserAccountMapper.h"

#include <QtConcurrent/QtConcurrentRun>

#include <array>

namespace zuvo {

namespace {

// Passed as the helper call's timeout in finalizeCategory; a HelperError from that call is caught
// there, so the category still finishes and is still handed over.
constexpr std::chrono::seconds kSSHFixTimeout{10};

// Developer-tools files whose text names the home folder.
bool isShellOrToolConfig(const QString& relativePath)
{
    // Matching is exact and case-sensitive on the last path component only, so "Users/a/.zshrc"
    // and "x/y/.zshrc" both match while ".ZSHRC" or ".zshrc.bak" do not.
    static const std::array<QLatin1StringView, 16> names{
        QLatin1StringView(".zshrc"),          QLatin1StringView(".zprofile"),   QLatin1StringView(".zshenv"),
        QLatin1StringView(".bashrc"),         QLatin1StringView(".bash_profile"), QLatin1StringView(".bash_logout"),
        QLatin1StringView(".profile"),        QLatin1StringView(".gitconfig"),  QLatin1StringView(".gemrc"),
        QLatin1StringView(".npmrc"),          QLatin1StringView(".tool-versions"), QLatin1StringView(".ruby-version"),
        QLatin1StringView(".python-version"), QLatin1StringView(".nvmrc"),      QLatin1StringView(".asdfrc"),
        QLatin1StringView(".mise.toml"),
    };
    // With no slash lastIndexOf gives -1 and mid(0) keeps the whole path, so a bare
    // "Brewfile-migration-old" still matches by its prefix.
    const QString name = relativePath.mid(relativePath.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.startsWith(QLatin1String("Brewfile-migration-")))
        return true;
    return std::find(names.begin(), names.end(), name) != names.end();
}

// "home/.ssh/id_ed25519" matches through contains and "home/.ssh" through endsWith; a bare ".ssh"
// with no leading slash, or "home/.sshx", matches neither.
bool isInSSHFolder(const QString& relativePath)
{
    return relativePath.contains(QLatin1String("/.ssh/")) || relativePath.endsWith(QLatin1String("/.ssh"));
}

// What finishing a category needs of the manifest.
struct FinalizationItems {
    QList<TransferManifest::FileItem> completed;
    bool hasSSHFolder = false;
};

// One pass over the category's indexes fills both fields, so the manifest is walked once per
// category.
FinalizationItems finalizationItems(const TransferManifest& manifest, const QString& categoryID)
{
    FinalizationItems out;
    for (const qsizetype index : manifest.indexesForCategory(categoryID)) {
        const TransferManifest::FileItem& item = manifest.item(index);
        if (item.transferStatus == TransferManifest::FileTransferStatus::completed)
            out.completed.append(item);
        // This is checked for every item, not just completed ones, so a key file that failed still
        // triggers the SSH folder repair.
        out.hasSSHFolder = out.hasSSHFolder || isInSSHFolder(item.relativePath);
    }
    return out;
}

} // namespace

// A category without a handler gets no checks; the handler's preflight sees every item of the
// category whatever its status, and each problem it reports becomes one file error stamped with
// the engine clock.
void TransferEngine::runDestinationChecks(const QString& categoryID, const TransferManifest& working)
{
    const CategoryTransferHandler* handler = this->handler(categoryID);
    if (!handler)
        return;
    const QList<CategoryTransferHandler::DestinationProblem> problems =
        handler->preflightDestination(working.itemsForCategory(categoryID));
    for (const CategoryTransferHandler::DestinationProblem& problem : problems)
        m_progress->addFileError(FileError::make(problem.path, categoryID, problem.reason, m_clock.now()));
}

QCoro::Task<> TransferEngine::finalizeCategory(const QString& categoryID, const TransferManifest& working)
{
    // A local copy stays valid across the suspensions below, which the referenced argument need
    // not.
    const QString category = categoryID;
    // A category can hold many thousands of files: gathering them and the handler's
    // post-processing run on the thread pool. The receive loop, which owns `working`, waits
    // for this and changes nothing meanwhile.
    std::shared_ptr<const CategoryTransferHandler> handler;
    // The handler is looked up here, on the calling thread, and its shared_ptr is captured so the
    // pool task keeps it alive while it runs.
    if (const auto found = m_categoryHandlers.find(category); found != m_categoryHandlers.end())
        handler = found->second;
    auto gathering = QtConcurrent::run([manifest = &working, category, handler] {
        FinalizationItems gathered = finalizationItems(*manifest, category);
        // postImport receives each completed item's placementPath, not its relative path; a
        // category with no handler is still gathered, only without post-processing.
        if (handler) {
            QStringList received;
            received.reserve(gathered.completed.size());
            for (const TransferManifest::FileItem& item : gathered.completed)
                received.append(item.placementPath());
            try {
                handler->postImport(received);
            } catch (...) {
                // A category's post-processing never fails the transfer.
            }
        }
        return gathered;
    });
    const FinalizationItems gathered = co_await whileAlive(std::move(gathering));
    const QList<TransferManifest::FileItem>& completed = gathered.completed;

    // Paths are rewritten only when a mapper exists, it has a mapping, and that mapping's home
    // folders differ.
    const bool rewrites = m_userMapper && m_userMapper->mapping() && m_userMapper->mapping()->homesDiffer();
    const bool settings =
        category == QLatin1String("applicationData") || category == QLatin1String("systemSettings");
    const bool tools = category == QLatin1String("engineeringTools");
    // Settings categories rewrite every completed file; engineeringTools rewrites only shell and
    // tool configs, so ".npmrc" is rewritten there but "src/main.c" is skipped.
    if (rewrites && (settings || tools)) {
        for (const TransferManifest::FileItem& item : completed) {
            if (tools && !isShellOrToolConfig(item.relativePath))
                continue;
            // The file as the chunk writer placed it; a refused path was never written.
            const auto file = fileTarget(item.relativePath);
            if (!file)
                continue;
            // Only a settings file ending in ".plist" takes the plist rewrite; every other
            // settings file and every tools config takes the text rewrite.
            if (settings && file->endsWith(QLatin1String(".plist")))
                m_userMapper->rewritePlistPaths(*file);
            else
                m_userMapper->rewriteTextFilePaths(*file);
        }
    }

    // The SSH repair needs only a mapping and an .ssh item in engineeringTools; unlike the
    // rewrites it runs even when both home folders are the same.
    if (tools && m_userMapping && gathered.hasSSHFolder) {
        const QString home = m_userMapping->destinationHomeFolder;
        const QString owner = m_userMapping->destinationUsername;
        // The request captures its own copies of home and owner, so it does not read m_userMapping
        // when the helper runs it.
        HelperInstaller::Body<HelperReply> request = [home, owner](ZuvoHelperProtocol& helper,
                                                                   std::function<void(HelperReply)> done) {
            helper.fixSSHPermissions(home, owner, std::move(done));
        };
        const std::optional<std::chrono::milliseconds> timeout = kSSHFixTimeout;
        try {
            co_await whileAlive(helperClient().call<HelperReply>(timeout, std::move(request)));
        } catch (const HelperError&) {
            // Without the helper the folder keeps the modes it arrived with.
        }
    }

    if (m_onDestinationCategoryFinalized) {
        // The callback is copied before the await, so it is the one invoked even if the member is
        // replaced while it runs; it receives only the completed items.
        const CategoryFinalizedCallback callback = m_onDestinationCategoryFinalized;
        co_await whileAlive(callback(category, completed));
    }
}

QCoro::Task<> TransferEngine::correctOwnership(const TransferManifest& working)
{
    // Nothing is done without a mapping whose home folders differ, or without a corrector.
    if (!m_userMapping || !m_userMapping->homesDiffer() || !m_permissionsCorrector)
        co_return;
    QStringList paths;
    // Every completed item of the whole manifest is collected, skipping any whose fileTarget
    // yields nothing, so all paths go to the corrector in a single call.
    for (const TransferManifest::FileItem& item : working.items()) {
        if (item.transferStatus != TransferManifest::FileTransferStatus::completed)
            continue;
        if (const auto file = fileTarget(item.relativePath))
            paths.append(*file);
    }
    const QString home = m_userMapping->destinationHomeFolder;
    const QString owner = m_userMapping->destinationUsername;
    co_await whileAlive(m_permissionsCorrector->correctOwnership(home, owner, paths));
}

} // namespace zuvo
