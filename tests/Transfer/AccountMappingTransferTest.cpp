#include "Transfer/DestinationFixture.h"

#include "Helpers/HelperInstaller.h"
#include "Platform/HostIdentity.h"
#include "Transfer/Accounts/PermissionsCorrector.h"
#include "Transfer/Accounts/UserAccountMapper.h"

#include "support/FakeHelper.h"
#include "support/PlistFixture.h"
#include "support/QtPrinters.h"

#include <QFileInfo>

namespace zuvo {
namespace {

using test::ScriptedSource;

class MappedDestination : public test::DestinationFixture {
protected:
    MappedDestination() { engine->setHelperInstaller(helper); }

    std::shared_ptr<test::FakeHelperConnector> connector = std::make_shared<test::FakeHelperConnector>();
    HelperInstaller helper{connector};
    UserAccountMapper mapper;
    PermissionsCorrector corrector{helper};
};

TEST_F(MappedDestination, LandsFilesInTheMappedHomeAndRewritesTheOldHomeInsideThem)
{
    // The destination account is not the one whose home the process runs with, and its home
    // has another name than the source's.
    test::TempDir homes;
    const QString anne = homes.mkdir("anne");
    const UserAccount source{"ann", "Ann", "/home/ann", false, false, false};
    const UserAccount destination{HostIdentity::loginName(), "Anne", anne, false, false, true};
    const UserMapping mapping = mapper.createMapping(source, destination);
    engine->setUserMapping(mapping, &mapper, &corrector);

    const QByteArray plist = test::plistToBinary(test::plistDictionary(
        "<key>recent</key><array><dict><key>path</key><string>/home/ann/Documents/report.txt</string></dict></array>"
        "<key>other</key><string>/home/anne/keep</string>"));
    const QByteArray shell = "export PATH=/home/ann/bin:/home/anne/bin:$PATH\ncd /home/ann\n";
    const QString prefs = "~/.config/example/com.example.plist";
    TransferManifest manifest = test::manifestOf(kTransferID, {{prefs, plist}}, "applicationData");
    const TransferManifest tools = test::manifestOf(kTransferID, {{"~/.zshrc", shell}}, "engineeringTools");
    manifest.categoryIDs = manifest.categoryOrder = {"applicationData", "engineeringTools"};
    manifest.appendItem(tools.items().first());
    manifest.totalSize += tools.totalSize;
    manifest.modifyItem(1, [](auto& item) { item.mode = 0600; });

    exchange([&](ScriptedSource& source) -> QCoro::Task<bool> {
        co_await source.sendManifest(manifest);
        co_await source.send(ScriptedSource::header(MessageType::categoryStart, "applicationData"));
        bool ok = co_await source.sendFile(prefs, plist);
        co_await source.send(ScriptedSource::header(MessageType::categoryComplete, "applicationData"));
        co_await source.send(ScriptedSource::header(MessageType::categoryStart, "engineeringTools"));
        ok = co_await source.sendFile("~/.zshrc", shell) && ok;
        co_await source.send(ScriptedSource::header(MessageType::categoryComplete, "engineeringTools"));
        co_await source.send(ScriptedSource::header(MessageType::transferComplete));
        co_return ok;
    });
    ASSERT_TRUE(engine->progress().isComplete()) << engine->progress().error().value_or("").toStdString();

    EXPECT_TRUE(homeEntries().isEmpty()) << "nothing lands in the running user's own home";
    bool binary = false;
    EXPECT_EQ(test::plistStrings(homes.read("anne/.config/example/com.example.plist"), &binary),
              QStringList({"other=/home/anne/keep", "path=" + anne + "/Documents/report.txt"}));
    EXPECT_TRUE(binary) << "a binary property list stays binary";
    const QByteArray newHome = anne.toUtf8();
    EXPECT_EQ(homes.read("anne/.zshrc"), "export PATH=" + newHome + "/bin:/home/anne/bin:$PATH\ncd " + newHome + "\n");
    EXPECT_EQ(modeOf(homes.file("anne/.zshrc")), 0600u);

    QStringList rewritten;
    for (const PathRewriteLog& log : mapper.rewriteLogs())
        rewritten.append(QFileInfo(log.filePath).fileName() + ":" + log.originalValue);
    EXPECT_EQ(rewritten, QStringList({"com.example.plist:/home/ann/Documents/report.txt", ".zshrc:/home/ann"}));

    ASSERT_FALSE(connector->helper->requests.empty());
    const auto& ownership = connector->helper->requests.back();
    EXPECT_EQ(ownership.operation, "correctOwnership");
    EXPECT_EQ(ownership.username, HostIdentity::loginName());
    EXPECT_EQ(ownership.paths, QStringList({homes.file("anne/.config/example/com.example.plist"),
                                            homes.file("anne/.zshrc")}))
        << "the received files are given to the destination account";
}

} // namespace
} // namespace zuvo
