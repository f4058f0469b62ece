#include "Transfer/DestinationFixture.h"

#include "Helpers/DBusHelperConnector.h"
#include "Helpers/HelperInstaller.h"
#include "Transfer/Accounts/PermissionsCorrector.h"
#include "Transfer/Accounts/UserAccountMapper.h"

#include "support/FakePolkitAuthority.h"
#include "support/PrivateSystemBus.h"
#include "support/TestAccount.h"

#include <QDir>

#include <unistd.h>

namespace zuvo {
namespace {

using test::ScriptedSource;

// A destination receiving into another account's home, the test account's, through the helper
// that a private system bus starts.
class TransferThroughTheHelper : public test::DestinationFixture {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the helper runs as root and gives files to a test account: needs root";
        ASSERT_TRUE(bus.isRunning());
        ASSERT_TRUE(account.isValid());
        UserMapping mapping;
        mapping.sourceUsername = QStringLiteral("ann");
        mapping.sourceHomeFolder = QStringLiteral("/home/ann-old");
        mapping.destinationUsername = account.name();
        mapping.destinationHomeFolder = account.home();
        mapping.pathRewriteRules = {{QStringLiteral("/home/ann-old"), account.home()}};
        mapper.setMapping(mapping);
        engine->setHelperInstaller(helper);
        engine->setUserMapping(mapping, &mapper, &corrector);
    }

    test::PrivateSystemBus bus;
    test::FakePolkitAuthority polkit{bus};
    test::TestAccount account;
    HelperInstaller helper{std::make_shared<DBusHelperConnector>()};
    UserAccountMapper mapper;
    PermissionsCorrector corrector{helper};
};

TEST_F(TransferThroughTheHelper, MovesAFileOfMoreThanOneChunkOwnedByTheAccountWithItsMode)
{
    QByteArray content;
    for (int i = 0; content.size() < 2'500'000; ++i)
        content += QByteArray::number(i) + '\n';
    auto manifest = test::manifestOf(kTransferID, {{"~/Documents/report.txt", content}});
    manifest.modifyItem(0, [](auto& item) { item.mode = 0640; });
    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        co_await source.sendManifest(manifest);
        const bool ok = co_await source.sendFile("~/Documents/report.txt", content);
        co_await source.send(ScriptedSource::header(MessageType::transferComplete));
        co_return ok;
    });

    const QString file = account.file("Documents/report.txt");
    EXPECT_FALSE(engine->progress().error());
    QFile received(file);
    ASSERT_TRUE(received.open(QIODevice::ReadOnly));
    EXPECT_EQ(received.readAll(), content);
    for (const QString& path : {file, account.file("Documents")}) {
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_uid, account.uid()) << path.toStdString();
    }
    EXPECT_EQ(modeOf(file), 0640u);
    EXPECT_EQ(QDir(account.file("Documents")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"report.txt"}))
        << "no partial file is left";
    EXPECT_TRUE(polkit.questions().empty());
}

} // namespace
} // namespace zuvo
