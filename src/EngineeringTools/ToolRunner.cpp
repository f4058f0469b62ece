#include "EngineeringTools/ToolRunner.h"

#include "EngineeringTools/EngineeringToolsLog.h"
#include "Platform/AppPaths.h"
#include "Platform/Log.h"
#include "Platform/ProcessRunner.h"
#include "Platform/ProgramTrust.h"
#include "Platform/SystemErrorText.h"

#include <QFile>
#include <QFileInfo>

#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo {

namespace {

// Each tool's own documented switches for update checks, telemetry, the network and prompts.
constexpr std::pair<const char*, const char*> kQuietSettings[] = {
    // npm: no update notice, funding or audit requests, nothing from the registry.
    {"npm_config_update_notifier", "false"},
    {"npm_config_fund", "false"},
    {"npm_config_audit", "false"},
    {"npm_config_offline", "true"},
    // pip: no look for a newer pip, no package index, no questions.
    {"PIP_DISABLE_PIP_VERSION_CHECK", "1"},
    {"PIP_NO_INDEX", "1"},
    {"PIP_NO_INPUT", "1"},
    // Python would write compiled modules beside packages installed in the home folder.
    {"PYTHONDONTWRITEBYTECODE", "1"},
    // Homebrew: no update of itself or its package lists, no analytics, nothing from its API.
    {"HOMEBREW_NO_AUTO_UPDATE", "1"},
    {"HOMEBREW_NO_ANALYTICS", "1"},
    {"HOMEBREW_NO_INSTALL_FROM_API", "1"},
};

// The variables that tell the tools where to keep caches, logs and temporary files. Each names
// a folder of the same name inside the private folder.
constexpr const char* kPrivateFolders[] = {
    "TMPDIR", "XDG_CACHE_HOME",
    "npm_config_cache", "npm_config_logs_dir",
    "PIP_CACHE_DIR",
    "HOMEBREW_CACHE", "HOMEBREW_LOGS", "HOMEBREW_TEMP",
};

// The places of an account's settings and data that follow from its home: set for another home
// than the one the tools are given, they would lead the tools there.
constexpr const char* kHomeFolders[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"};

// What another account's tools are given besides their quiet settings and private folders: the
// account's own names and home, and of this process's environment only the search path (cut to
// the folders that account may trust) and the locale. Anything else of root's could steer them.
QProcessEnvironment environmentOf(const AccountIdentity& account, const QProcessEnvironment& processEnvironment)
{
    QProcessEnvironment made;
    for (const QString& name : processEnvironment.keys()) {
        if (name == QLatin1String("PATH") || name == QLatin1String("LANG") || name == QLatin1String("LANGUAGE")
            || name.startsWith(QLatin1String("LC_")))
            made.insert(name, processEnvironment.value(name));
    }
    if (!account.homeFolder.isEmpty())
        made.insert(QStringLiteral("HOME"), account.homeFolder);
    made.insert(QStringLiteral("USER"), account.name);
    made.insert(QStringLiteral("LOGNAME"), account.name);
    return made;
}

// The prefix of another account's private folder is that of the program's own temporary
// folders: should this process die, that account's next start of the program clears it.
const QString kPrivateFolderPrefix = QStringLiteral("zuvo-");

// npm takes its settings from variables of either case, so a setting of the user's own spelt
// in another case must not stand beside ours.
void replace(QProcessEnvironment& environment, const QString& name, const QString& value)
{
    for (const QString& key : environment.keys()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            environment.remove(key);
    }
    environment.insert(name, value);
}

// The owner of the home folder, whatever HOME says.
std::optional<uid_t> ownerOf(const QString& homeFolder, QString& why)
{
    const int fd = ::open(QFile::encodeName(homeFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) {
        why = QStringLiteral("the home folder %1 cannot be opened: %2").arg(homeFolder, systemErrorText());
        if (fd >= 0)
            ::close(fd);
        return std::nullopt;
    }
    ::close(fd);
    return status.st_uid;
}

} // namespace

ToolRunner::ToolRunner(const EngineeringToolsEnvironment& environment, const QString& homeFolder)
    : m_environment(environment.toolEnvironment)
{
    const std::optional<uid_t> owner = ownerOf(homeFolder, m_unasked);
    if (!owner)
        return;
    m_processHome = *owner == environment.processUid;
    if (!m_processHome) {
        if (environment.processUid != 0) {
            m_unasked = QStringLiteral("another account's tools are asked only with that account's rights, which "
                                       "this program can take on only when it runs as root");
            return;
        }
        m_account = AccountIdentity::of(*owner);
        if (!m_account) {
            m_unasked = QStringLiteral("the account that owns %1 is not in the account database").arg(homeFolder);
            return;
        }
    }

    // The account's own home and environment, whatever this process was started with.
    const QString& ownHome = environment.processHomeFolder;
    if (m_account) {
        m_environment = environmentOf(*m_account, m_environment);
    } else if (!ownHome.isEmpty() && m_environment.value(QStringLiteral("HOME")) != ownHome) {
        for (const char* name : kHomeFolders)
            m_environment.remove(QString::fromLatin1(name));
        m_environment.insert(QStringLiteral("HOME"), ownHome);
    }
    const uid_t runner = m_account ? m_account->uid : environment.processUid;
    const QString givenPath = m_environment.value(QStringLiteral("PATH"));
    const QString searchPath = ProgramTrust::trustedSearchPath(givenPath, runner);
    if (searchPath != givenPath) {
        qCInfo(lcEngTools, "The developer tools search %s, not %s: only folders no other account controls or may "
                           "write to",
               Log::privateUtf8(searchPath).constData(), Log::privateUtf8(givenPath).constData());
    }
    // An empty search path would name the working folder.
    if (searchPath.isEmpty())
        m_environment.remove(QStringLiteral("PATH"));
    else
        m_environment.insert(QStringLiteral("PATH"), searchPath);

    if (m_account) {
        makeFolderOfAnotherAccount(environment);
    } else {
        m_temporary = environment.temporaryFolder.isEmpty()
            ? HeldFolder::failed(QStringLiteral("The application has no temporary folder"))
            : AppPaths::openFolder(environment.temporaryFolder);
        m_folder = m_temporary.newFolder(QStringLiteral("zuvo-tools-"));
        // Private through its parent; a tool that finds one missing makes it itself.
        for (const char* name : kPrivateFolders)
            m_folder.folder(QString::fromLatin1(name));
    }
    if (!m_folder.isValid()) {
        qCWarning(lcEngTools, "No private folder for the developer tools, so none is asked: %s",
                  Log::privateUtf8(m_folder.error()).constData());
        note(m_folder.error());
        return;
    }
    for (const auto& [name, value] : kQuietSettings)
        replace(m_environment, QString::fromLatin1(name), QString::fromLatin1(value));
    for (const char* name : kPrivateFolders)
        replace(m_environment, QString::fromLatin1(name), m_folder.filePath(QString::fromLatin1(name)));
}

void ToolRunner::makeFolderOfAnotherAccount(const EngineeringToolsEnvironment& environment)
{
    // Where that account can reach it: the shared temporary folder, never this process's own.
    m_temporary = environment.sharedTemporaryFolder.isEmpty()
        ? HeldFolder::failed(QStringLiteral("There is no shared temporary folder"))
        : HeldFolder::open(environment.sharedTemporaryFolder);
    m_folder = m_temporary.newFolder(kPrivateFolderPrefix);
    if (!m_folder.isValid())
        return;
    // Root's until everything in it is made and given away: no one else can put anything there.
    const QByteArray path = QFile::encodeName(m_folder.path());
    m_lock = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool given = m_lock >= 0 && ::flock(m_lock, LOCK_EX | LOCK_NB) == 0;
    for (const char* name : kPrivateFolders) {
        given = given && ::mkdirat(m_lock, name, 0700) == 0
            && ::fchownat(m_lock, name, m_account->uid, m_account->gid, AT_SYMLINK_NOFOLLOW) == 0;
    }
    given = given && ::fchown(m_lock, m_account->uid, m_account->gid) == 0;
    if (!given) {
        const QString why = QStringLiteral("Cannot make a private folder for %1 in %2: %3")
                                .arg(m_account->name, m_temporary.path(), systemErrorText());
        close();
        m_folder = HeldFolder::failed(why);
    }
}

ToolRunner::~ToolRunner()
{
    close();
}

bool ToolRunner::mayRun(const QString& executable) const
{
    if (!m_unasked.isEmpty()) {
        note(m_unasked);
        return false;
    }
    const uid_t runner = m_account ? m_account->uid : ::geteuid();
    if (const auto refusal = ProgramTrust::refusal(executable, runner, m_environment.value(QStringLiteral("PATH")))) {
        note(QStringLiteral("%1 is not run: %2").arg(executable, *refusal));
        return false;
    }
    return true;
}

std::optional<QString> ToolRunner::find(const QString& name) const
{
    return ProgramTrust::find(name, m_environment.value(QStringLiteral("PATH")));
}

std::optional<QString> ToolRunner::run(const QString& executable, const QStringList& arguments) const
{
    if (!m_unasked.isEmpty()) {
        note(m_unasked);
        return std::nullopt;
    }
    if (!m_folder.isValid())
        return std::nullopt;
    // Gone, the folder would be made again by the first tool that writes there.
    if (m_folder.isGone()) {
        note(QStringLiteral("%1 has been removed").arg(m_folder.path()));
        return std::nullopt;
    }
    const ProcessOutcome outcome = m_account
        ? ProcessRunner::executeAs(*m_account, executable, arguments, m_environment, kAnotherAccountTimeout,
                                   kAnotherAccountOutputLimit)
        : ProcessRunner::execute(executable, arguments, std::nullopt, m_environment);
    switch (outcome.ending) {
    case ProcessOutcome::Ending::failedToStart:
        note(QStringLiteral("%1 could not be started: %2").arg(executable, outcome.errorDescription));
        break;
    case ProcessOutcome::Ending::timedOut:
        note(QStringLiteral("%1 did not end within %2 seconds").arg(executable).arg(kAnotherAccountTimeout.count()));
        break;
    case ProcessOutcome::Ending::printedTooMuch:
        note(QStringLiteral("%1 was stopped: %2").arg(executable, outcome.errorDescription));
        break;
    case ProcessOutcome::Ending::exited:
    case ProcessOutcome::Ending::crashed:
        break;
    }
    if (!outcome.succeeded())
        return std::nullopt;
    return outcome.utf8Output();
}

void ToolRunner::close()
{
    if (m_folder.isValid()) {
        const QString name = QFileInfo(m_folder.path()).fileName();
        m_folder = HeldFolder();
        if (!m_temporary.remove(name))
            qCWarning(lcEngTools, "The developer tools' private folder could not be removed entirely");
    }
    if (m_lock >= 0)
        ::close(std::exchange(m_lock, -1));
}

QString ToolRunner::problem() const
{
    const QMutexLocker locked(&m_mutex);
    return m_problem;
}

void ToolRunner::note(const QString& problem) const
{
    const QMutexLocker locked(&m_mutex);
    if (m_problem.isEmpty())
        m_problem = problem;
}

} // namespace zuvo
