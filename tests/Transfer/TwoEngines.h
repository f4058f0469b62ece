#pragma once

#include "DataCategories/CategoryHandlers/DefaultCategoryHandlers.h"
#include "Transfer/Model/ResumeState.h"
#include "Transfer/TransferEngine.h"

#include "support/FakeClock.h"
#include "support/MemoryConnection.h"
#include "support/TempDir.h"

#include <QDir>

#include <gtest/gtest.h>

#include <memory>

namespace zuvo::test {

// A source engine and a destination engine in one process over an in-memory link; the
// destination's home, and HOME while the test runs, is a folder of the test.
class TwoEngines : public ::testing::Test {
protected:
    explicit TwoEngines(const char* transferID)
        : m_transferID(QString::fromLatin1(transferID))
        , m_oldHome(qgetenv("HOME"))
    {
        qputenv("HOME", home.path().toLocal8Bit());
        QDir(ResumeState::transfersDirectory()).removeRecursively();
    }
    ~TwoEngines() override { qputenv("HOME", m_oldHome); }

    // The source's file and its manifest entry.
    TransferManifest::FileItem file(const QString& name, const QByteArray& bytes,
                                    const QString& categoryID = QStringLiteral("userFiles"))
    {
        TransferManifest::FileItem item;
        item.absolutePath = sourceFolder.write(name, bytes);
        item.relativePath = QStringLiteral("~/") + name;
        item.size = quint64(bytes.size());
        item.categoryID = categoryID;
        item.sourceModified = QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6), Qt::UTC);
        return item;
    }

    // Two new engines over a new link, each with the default categories and its sides named;
    // the destination's end of the link.
    std::shared_ptr<MemoryConnection> connectEngines()
    {
        auto [sourceEnd, destinationEnd] = MemoryConnection::makePair();
        source = std::make_unique<TransferEngine>(DeviceRole::source, sourceEnd, m_transferID, sourceClock);
        destination = std::make_unique<TransferEngine>(DeviceRole::destination, destinationEnd,
                                                       QStringLiteral("DEST-ENGINE"), destinationClock);
        for (TransferEngine* engine : {source.get(), destination.get()})
            engine->setCategoryHandlers(defaultCategoryHandlers(std::nullopt));
        source->setSides({QStringLiteral("old-laptop"), QStringLiteral("new-laptop"), QStringLiteral("Ethernet")});
        destination->setSides({QStringLiteral("new-laptop"), QStringLiteral("old-laptop"), QStringLiteral("Ethernet")});
        return destinationEnd;
    }

    const QString& transferID() const { return m_transferID; }

    TempDir sourceFolder;
    TempDir home;
    FakeClock sourceClock;
    FakeClock destinationClock;
    std::unique_ptr<TransferEngine> source;
    std::unique_ptr<TransferEngine> destination;

private:
    QString m_transferID;
    QByteArray m_oldHome;
};

} // namespace zuvo::test
