#include "support/TestAccount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo::test {

namespace {

// Exit statuses of useradd and userdel when another process holds the account files' lock.
constexpr int kAccountFilesBusy = 10;

// Runs an account tool, again while another process holds the account files.
bool runAccountTool(const QString& tool, const QStringList& arguments)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(tool, arguments);
        if (!process.waitForFinished(30000))
            return false;
        if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
            return true;
        if (process.exitCode() != kAccountFilesBusy && process.exitCode() != 1)
            return false;
        QThread::msleep(50);
    }
    return false;
}

} // namespace

TestAccount::TestAccount()
{
    if (::geteuid() != 0)
        return;
    const QString base = QFileInfo(m_dir.path()).canonicalFilePath();
    ::chmod(QFile::encodeName(base).constData(), 0755);
    m_home = base + QStringLiteral("/home");
    m_name = QStringLiteral("zuvot%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    if (!runAccountTool(QStringLiteral("/usr/sbin/useradd"),
                        {QStringLiteral("--no-create-home"), QStringLiteral("--home-dir"), m_home,
                         QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"), QStringLiteral("--user-group"),
                         QStringLiteral("--comment"), QStringLiteral("Zuvo Test,,,"), m_name})) {
        ADD_FAILURE() << "useradd failed for " << m_name.toStdString();
        m_name.clear();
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
    if (!m_name.isEmpty() && !runAccountTool(QStringLiteral("/usr/sbin/userdel"), {m_name}))
        ADD_FAILURE() << "userdel failed for " << m_name.toStdString();
}

QString TestAccount::outside() const
{
    return QFileInfo(m_home).path() + QStringLiteral("/outside");
}

} // namespace zuvo::test
