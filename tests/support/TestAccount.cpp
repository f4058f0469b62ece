#include "support/TestAccount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <grp.h>
#include <iostream>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo::test {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Exit statuses of useradd, userdel and groupdel.
constexpr int kPasswordFileBusy = 1;
constexpr int kIdTaken = 4;
constexpr int kNoSuchAccount = 6;
constexpr int kAccountInUse = 8;
constexpr int kNameTaken = 9;
constexpr int kGroupFileBusy = 10;

const QString kNamePrefix = QStringLiteral("zuvot");
// In the account's comment: which process made it, so that another can tell when it has died.
const QString kOwnerTag = QStringLiteral("zuvo-test-owner");
const QString kFolderPrefix = QStringLiteral("zuvo-test-account-");

struct ToolResult {
    int exitCode = -1;
    QByteArray errors;
};

// Runs an account tool, again while another process holds the account files.
ToolResult runAccountTool(const QString& tool, const QStringList& arguments)
{
    const auto deadline = Clock::now() + 60s;
    for (;;) {
        QProcess process;
        process.start(tool, arguments);
        ToolResult result;
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished();
            result.errors = tool.toUtf8() + " did not finish";
            return result;
        }
        result.errors = process.readAllStandardError();
        if (process.exitStatus() == QProcess::NormalExit)
            result.exitCode = process.exitCode();
        const bool busy = result.exitCode == kPasswordFileBusy || result.exitCode == kGroupFileBusy;
        if (!busy || Clock::now() > deadline)
            return result;
        QThread::msleep(50);
    }
}

// One process or thread as /proc shows it.
struct Task {
    pid_t process = 0;
    pid_t parent = 0;
    bool ended = false;
    // Real, effective, saved and file-system ids.
    std::array<uint, 4> uids{};
    std::array<uint, 4> gids{};

    bool runsAs(uid_t uid) const { return std::find(uids.begin(), uids.end(), uint(uid)) != uids.end(); }
};

std::optional<Task> readTask(pid_t process, const QString& statusPath)
{
    QFile file(statusPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    Task task;
    task.process = process;
    bool hasIds = false;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        if (fields[0] == "State:")
            task.ended = fields[1] == "Z" || fields[1] == "X";
        else if (fields[0] == "PPid:")
            task.parent = pid_t(fields[1].toInt());
        else if ((fields[0] == "Uid:" || fields[0] == "Gid:") && fields.size() >= 5) {
            std::array<uint, 4>& ids = fields[0] == "Uid:" ? task.uids : task.gids;
            for (int i = 0; i < 4; ++i)
                ids[size_t(i)] = fields[i + 1].toUInt();
            hasIds = true;
        }
    }
    return hasIds ? std::optional<Task>(task) : std::nullopt;
}

// Every process of the machine and every thread of theirs: a thread may run as another user
// than its process.
QList<Task> allTasks()
{
    QList<Task> tasks;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const pid_t process = pid_t(entry.toInt(&numeric));
        if (!numeric)
            continue;
        const QDir threads(proc.filePath(entry + QStringLiteral("/task")));
        for (const QString& thread : threads.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (auto task = readTask(process, threads.filePath(thread + QStringLiteral("/status"))))
                tasks.append(*task);
        }
    }
    return tasks;
}

// The process's start time in clock ticks after boot; nothing when it is gone.
std::optional<qulonglong> startTimeOf(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray stat = file.readAll();
    // The fields after the command's closing parenthesis start with the third, the state; the
    // start time is the twenty-second.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    const qulonglong start = fields[19].toULongLong(&ok);
    return ok ? std::optional<qulonglong>(start) : std::nullopt;
}

// The number of this process's pid namespace: a pid of another namespace says nothing here.
QString pidNamespace()
{
    char target[64] = {};
    const ssize_t length = ::readlink("/proc/self/ns/pid", target, sizeof target - 1);
    QString text = QString::fromLatin1(target, length > 0 ? length : 0);
    text.remove(QRegularExpression(QStringLiteral("[^0-9]")));
    return text;
}

QString ownerComment()
{
    const pid_t self = ::getpid();
    return QStringLiteral("Zuvo Test,,,,%1 %2 %3 %4")
        .arg(kOwnerTag)
        .arg(self)
        .arg(startTimeOf(self).value_or(0))
        .arg(pidNamespace());
}

// False only when the comment names a process of this namespace that has ended.
bool ownerMayBeRunning(const QString& comment)
{
    const QStringList fields = comment.section(QLatin1Char(','), 4).split(QLatin1Char(' '));
    if (fields.size() != 4 || fields[0] != kOwnerTag || fields[3] != pidNamespace())
        return true;
    return startTimeOf(pid_t(fields[1].toInt())) == fields[2].toULongLong();
}

// The ids the system gives to people's accounts, as the helper's rule reads them.
std::pair<uint, uint> peoplesIds()
{
    uint first = 1000;
    uint last = 60000;
    QFile defs(QStringLiteral("/etc/login.defs"));
    if (defs.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : defs.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() >= 2 && fields[0] == "UID_MIN")
                first = fields[1].toUInt(nullptr, 0);
            else if (fields.size() >= 2 && fields[0] == "UID_MAX")
                last = fields[1].toUInt(nullptr, 0);
        }
    }
    return {first, std::max(first, last)};
}

// A user and group id in the upper half of people's ids that no account, group or process uses.
std::optional<uint> unusedId()
{
    QSet<uint> used;
    for (const Task& task : allTasks()) {
        for (const uint id : task.uids)
            used.insert(id);
        for (const uint id : task.gids)
            used.insert(id);
    }
    const auto [first, last] = peoplesIds();
    const uint lowest = first + (last - first) / 2;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const uint id = lowest + QRandomGenerator::global()->bounded(last - lowest + 1);
        if (!used.contains(id) && !::getpwuid(uid_t(id)) && !::getgrgid(gid_t(id)))
            return id;
    }
    return std::nullopt;
}

bool startedByThisProcess(pid_t pid, const QHash<pid_t, pid_t>& parents)
{
    const pid_t self = ::getpid();
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
        pid = parents.value(pid, 0);
        if (pid == self)
            return true;
    }
    return false;
}

// Ends the processes that this process started and that run as `uid`, and waits until no
// process runs as it; what still does after the wait.
QList<pid_t> endProcessesRunningAs(uid_t uid)
{
    const auto deadline = Clock::now() + 30s;
    QSet<pid_t> killed;
    for (;;) {
        const QList<Task> tasks = allTasks();
        QHash<pid_t, pid_t> parents;
        for (const Task& task : tasks)
            parents.insert(task.process, task.parent);
        QList<pid_t> running;
        for (const Task& task : tasks) {
            if (!task.ended && task.runsAs(uid) && !running.contains(task.process))
                running.append(task.process);
        }
        if (running.isEmpty() || Clock::now() > deadline)
            return running;
        for (const pid_t pid : running) {
            if (pid != ::getpid() && !killed.contains(pid) && startedByThisProcess(pid, parents)) {
                ::kill(pid, SIGKILL);
                killed.insert(pid);
            }
        }
        QThread::msleep(20);
    }
}

// Removes the account and its group; the reason when either is left.
QString removeAccount(const QString& name)
{
    ToolResult removed = runAccountTool(QStringLiteral("/usr/sbin/userdel"), {name});
    // Past the wait only a process that has ended but was not yet collected, or one that is
    // not this test's, still runs as the account; it must go all the same.
    if (removed.exitCode == kAccountInUse)
        removed = runAccountTool(QStringLiteral("/usr/sbin/userdel"), {QStringLiteral("--force"), name});
    if (removed.exitCode != 0 && removed.exitCode != kNoSuchAccount)
        return QStringLiteral("userdel failed for %1: %2").arg(name, QString::fromUtf8(removed.errors).trimmed());
    const QByteArray encoded = QFile::encodeName(name);
    if (::getgrnam(encoded.constData())) {
        const ToolResult group = runAccountTool(QStringLiteral("/usr/sbin/groupdel"), {name});
        if (group.exitCode != 0 && ::getgrnam(encoded.constData()))
            return QStringLiteral("groupdel failed for %1: %2").arg(name, QString::fromUtf8(group.errors).trimmed());
    }
    return {};
}

// Removes the accounts, groups and homes left by test processes that died before they could.
void removeAbandonedAccounts()
{
    struct Abandoned {
        QString name;
        QString home;
    };
    QList<Abandoned> abandoned;
    FILE* database = std::fopen("/etc/passwd", "re");
    if (!database)
        return;
    while (const passwd* record = ::fgetpwent(database)) {
        const QString name = QFile::decodeName(record->pw_name);
        const QString comment = QString::fromUtf8(record->pw_gecos);
        if (name.startsWith(kNamePrefix) && comment.contains(kOwnerTag) && !ownerMayBeRunning(comment))
            abandoned.append({name, QFile::decodeName(record->pw_dir)});
    }
    std::fclose(database);

    for (const Abandoned& account : abandoned) {
        if (const QString failure = removeAccount(account.name); !failure.isEmpty()) {
            std::cerr << "An abandoned test account stays: " << failure.toStdString() << '\n';
            continue;
        }
        const QFileInfo folder(QFileInfo(account.home).path());
        if (folder.fileName().startsWith(kFolderPrefix) && folder.path() == QDir::tempPath())
            QDir(folder.filePath()).removeRecursively();
    }
}

} // namespace

TestAccount::TestAccount()
    : m_dir(QDir::tempPath() + QLatin1Char('/') + kFolderPrefix + QStringLiteral("XXXXXX"))
{
    if (::geteuid() != 0)
        return;
    removeAbandonedAccounts();
    const QString base = QFileInfo(m_dir.path()).canonicalFilePath();
    ::chmod(QFile::encodeName(base).constData(), 0755);
    m_home = base + QStringLiteral("/home");

    // Another test process may take the same id or name between the choice and the addition.
    for (int attempt = 0; attempt < 20 && m_name.isEmpty(); ++attempt) {
        const std::optional<uint> id = unusedId();
        if (!id) {
            ADD_FAILURE() << "no unused account id";
            return;
        }
        const QString name =
            kNamePrefix + QStringLiteral("%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        const ToolResult added = runAccountTool(
            QStringLiteral("/usr/sbin/useradd"),
            {QStringLiteral("--no-create-home"), QStringLiteral("--home-dir"), m_home, QStringLiteral("--shell"),
             QStringLiteral("/usr/sbin/nologin"), QStringLiteral("--uid"), QString::number(*id),
             QStringLiteral("--user-group"), QStringLiteral("--comment"), ownerComment(), name});
        if (added.exitCode == 0)
            m_name = name;
        else if (added.exitCode != kIdTaken && added.exitCode != kNameTaken) {
            ADD_FAILURE() << "useradd failed for " << name.toStdString() << ": " << added.errors.toStdString();
            return;
        }
    }
    if (m_name.isEmpty()) {
        ADD_FAILURE() << "useradd found no free id and name";
        return;
    }
    const passwd* record = ::getpwnam(QFile::encodeName(m_name).constData());
    if (!record) {
        ADD_FAILURE() << "the new account is not in the account database";
        return;
    }
    m_uid = record->pw_uid;
    m_gid = record->pw_gid;
    QDir().mkpath(m_home);
    QDir().mkpath(outside());
    m_valid = ::chown(QFile::encodeName(m_home).constData(), m_uid, m_gid) == 0;
}

TestAccount::~TestAccount()
{
    if (m_name.isEmpty())
        return;
    if (m_uid != 0) {
        const QList<pid_t> remaining = endProcessesRunningAs(m_uid);
        for (const pid_t pid : remaining)
            std::cerr << "Process " << pid << " still runs as the test account " << m_name.toStdString() << '\n';
    }
    if (const QString failure = removeAccount(m_name); !failure.isEmpty())
        ADD_FAILURE() << failure.toStdString();
}

QString TestAccount::outside() const
{
    return QFileInfo(m_home).path() + QStringLiteral("/outside");
}

} // namespace zuvo::test
