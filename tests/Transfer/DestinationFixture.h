#pragma once

#include "DataCategories/CategoryHandlers/DefaultCategoryHandlers.h"
#include "Transfer/Model/ResumeState.h"
#include "Transfer/ScriptedSource.h"
#include "Transfer/TransferEngine.h"

#include "support/FakeClock.h"
#include "support/MemoryConnection.h"
#include "support/RunTask.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuvo::test {

// The process runs as `account`, not as root, until the object goes: a destination receiving as
// an unprivileged user.
class Unprivileged {
public:
    explicit Unprivileged(const passwd& account)
    {
        m_dropped = ::setegid(account.pw_gid) == 0 && ::seteuid(account.pw_uid) == 0;
    }
    ~Unprivileged()
    {
        ::seteuid(0);
        ::setegid(0);
    }
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;
    bool dropped() const { return m_dropped; }

private:
    bool m_dropped = false;
};

// A destination engine over an in-memory connection whose other end a test drives as the
// source. The running user's home is a folder of the test's own, so received files land there.
class DestinationFixture : public ::testing::Test {
protected:
    static constexpr const char* kTransferID = "0C5E2A51-9B7D-4F0A-8E11-5D2C7A3B9F60";

    DestinationFixture()
    {
        m_oldHome = qgetenv("HOME");
        qputenv("HOME", home.path().toLocal8Bit());
        auto [sourceEnd, destinationEnd] = MemoryConnection::makePair();
        sourceConnection = sourceEnd;
        destinationConnection = destinationEnd;
        source.emplace(sourceConnection);
        makeEngine();
    }

    ~DestinationFixture() override { qputenv("HOME", m_oldHome); }

    // A new engine on a new connection, as after a restart of the destination.
    void restart()
    {
        auto [sourceEnd, destinationEnd] = MemoryConnection::makePair();
        sourceConnection = sourceEnd;
        destinationConnection = destinationEnd;
        source.emplace(sourceConnection);
        running.reset();
        makeEngine();
    }

    void makeEngine()
    {
        engine = std::make_unique<TransferEngine>(DeviceRole::destination, destinationConnection,
                                                  QStringLiteral("DEST-ENGINE"), clock);
        engine->setCategoryHandlers(defaultCategoryHandlers(std::nullopt));
        engine->setConflictPolicy(ConflictPolicy::overwrite);
    }

    void start() { running.emplace(engine->receiveTransfer()); }

    // Waits for the receive loop to return.
    bool finish()
    {
        if (!running)
            return false;
        auto task = std::move(*running);
        running.reset();
        return run(std::move(task));
    }

    // Runs a script of the source, then lets the destination's loop finish.
    template<typename Script>
    void exchange(Script script)
    {
        start();
        ASSERT_TRUE(run(script(*source)));
        ASSERT_TRUE(finish());
    }

    QString checkpointPath() const
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/zuvo/transfers/"
            + kTransferID + ".json";
    }

    // The application's own state folder, empty and its running user's.
    static bool emptyStateFolderOf(const passwd& running)
    {
        const QString state = ResumeState::transfersDirectory();
        QDir(state).removeRecursively();
        if (!QDir().mkpath(state) || ::chown(QFile::encodeName(state).constData(), running.pw_uid, running.pw_gid) != 0)
            return false;
        for (QString folder = QFileInfo(state).path(); folder.startsWith(QDir::tempPath() + "/");
             folder = QFileInfo(folder).path())
            ::chmod(QFile::encodeName(folder).constData(), 0755);
        return true;
    }

    static unsigned modeOf(const QString& path)
    {
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            return 0;
        return info.st_mode & 07777;
    }

    // Every entry below the home, files and folders, as relative paths.
    QStringList homeEntries() const
    {
        QStringList out;
        QDir dir(home.path());
        std::function<void(const QString&)> walk = [&](const QString& relative) {
            const QDir folder(home.path() + (relative.isEmpty() ? QString() : "/" + relative));
            for (const QString& name :
                 folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
                const QString entry = relative.isEmpty() ? name : relative + "/" + name;
                out.append(entry);
                if (QFileInfo(home.path() + "/" + entry).isDir() && !QFileInfo(home.path() + "/" + entry).isSymLink())
                    walk(entry);
            }
        };
        walk(QString());
        return out;
    }

    TempDir home;
    FakeClock clock;
    std::shared_ptr<MemoryConnection> sourceConnection;
    std::shared_ptr<MemoryConnection> destinationConnection;
    std::optional<ScriptedSource> source;
    std::unique_ptr<TransferEngine> engine;
    std::optional<QCoro::Task<>> running;

private:
    QByteArray m_oldHome;
};

} // namespace zuvo::test
