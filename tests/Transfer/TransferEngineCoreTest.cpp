/*
 * Tests for a transfer engine's setup before any file moves: how a bandwidth cap becomes a
 * throttle, how prepare turns a manifest into per-category progress, how handlers are kept, which
 * setters notify, and who owns the progress. Each test builds its engine with makeEngine, which
 * creates an in-memory link pair, gives the engine one end and the fixture's fake clock, and keeps
 * the other end in the fixture. Tests read results through the engine's getters and through
 * QSignalSpy counts of its change signals.
 */
#include "DataCategories/CategoryHandlers/DefaultCategoryHandlers.h"
#include "Transfer/Model/CategoryTransferHandler.h"
#include "Transfer/TransferEngine.h"
#include "support/FakeClock.h"
#include "support/MemoryConnection.h"
#include "support/QtPrinters.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

namespace zuvo {
namespace {

using namespace std::chrono_literals;

// Builds a manifest entry whose absolute path is a fixed home prefix plus the relative path
// without its first two characters; for example "~/a" gives the prefix followed by "a".
TransferManifest::FileItem item(const QString& path, quint64 size, const QString& category)
{
    TransferManifest::FileItem entry;
    entry.relativePath = path;
    entry.absolutePath = QStringLiteral("/home/ann/") + path.mid(2);
    entry.size = size;
    entry.categoryID = category;
    return entry;
}

class TransferEngineCoreTest : public ::testing::Test {
protected:
    std::unique_ptr<TransferEngine> makeEngine(DeviceRole role)
    {
        // The far end is stored in `peer` so the link's other side stays alive for the rest of the
        // test.
        auto [near, far] = test::MemoryConnection::makePair();
        peer = far;
        // The engine reads time from `clock`, so advancing the fixture's clock moves the engine's
        // "now" (the bandwidth test relies on this).
        return std::make_unique<TransferEngine>(role, near, QStringLiteral("T-1"), clock);
    }

    test::FakeClock clock;
    std::shared_ptr<test::MemoryConnection> peer;
};

// One megabit per second is 1,000,000 / 8 = 125,000 bytes per second, so 8 gives 1,000,000 and 250
// gives 31,250,000; absent, zero, negative, NaN and 0.5 leave no throttle at all.
TEST_F(TransferEngineCoreTest, TheBandwidthCapBecomesABudgetOfBytesPerSecondFromNow)
{
    auto engine = makeEngine(DeviceRole::source);
    // Moving the clock first shows that the throttle's first allowed send is the current time (3
    // s), not zero.
    clock.advance(3s);
    const struct {
        std::optional<double> megabits;
        std::optional<double> bytesPerSecond;
    } cases[] = {
        {std::nullopt, std::nullopt}, {0.0, std::nullopt},  {-5.0, std::nullopt}, {0.5, std::nullopt},
        {std::nan(""), std::nullopt}, {1.0, 125'000.0},     {8.0, 1'000'000.0},   {250.0, 31'250'000.0},
    };
    for (const auto& testCase : cases) {
        // Each case starts from an active 8 Mbit cap, so the rejected values are shown to clear an
        // existing throttle rather than leave it in place.
        engine->setBandwidthCap(8.0);
        engine->setBandwidthCap(testCase.megabits);
        ASSERT_EQ(engine->throttle().has_value(), testCase.bytesPerSecond.has_value())
            << testCase.megabits.value_or(-1);
        if (testCase.bytesPerSecond) {
            EXPECT_EQ(engine->throttle()->bytesPerSecond, *testCase.bytesPerSecond);
            EXPECT_EQ(engine->throttle()->nextAllowedSend, 3s);
        }
    }
}

// Expected totals: bytes 10 + 20 + 5 + 7 = 42; files are the four listed items plus one unlisted,
// so 5; categories come from categoryOrder, so 4, including "empty". For userFiles: 10 + 5 = 15
// bytes and 3 files, counting the unlisted one.
TEST_F(TransferEngineCoreTest, PrepareLaysOutTheProgressPerCategoryInSendingOrder)
{
    auto engine = makeEngine(DeviceRole::source);
    engine->setCategoryHandlers(defaultCategoryHandlers(std::nullopt));
    // Marked as transferring so the later check can show that prepare clears the flag.
    engine->progress().setTransferring(true);
    // Earlier progress holds a stale userFiles entry, which prepare must replace, and an "other"
    // entry outside the manifest, which must survive.
    TransferProgress::CategoryMap earlier;
    earlier[QStringLiteral("other")] = CategoryProgress{QStringLiteral("other"), QStringLiteral("Other"), 1, 1, 1, 1,
                                                         CategoryProgress::Status::completed};
    earlier[QStringLiteral("userFiles")] = CategoryProgress{QStringLiteral("userFiles"), QStringLiteral("stale"), 9,
                                                             9, 9, 9, CategoryProgress::Status::failed};
    engine->progress().setCategoryProgress(earlier);

    TransferManifest manifest;
    manifest.transferID = QStringLiteral("T-1");
    manifest.setItems({item("~/a", 10, "userFiles"), item("~/b", 20, "engineeringTools"), item("~/c", 5, "userFiles"),
                       item("~/d", 7, "customCategory")});
    manifest.totalSize = 42;
    manifest.categoryOrder = {QStringLiteral("userFiles"), QStringLiteral("engineeringTools"),
                              QStringLiteral("customCategory"), QStringLiteral("empty")};
    // What the listing could not take fails, and is one of the files meant to move all the same.
    manifest.unlisted = {{QStringLiteral("~/caf\uFFFD.txt"), QStringLiteral("userFiles"),
                          QStringLiteral("The name is not valid UTF-8")}};
    // Exactly one manifestChanged is expected per prepare.
    QSignalSpy changed(engine.get(), &TransferEngine::manifestChanged);
    engine->prepare(manifest);

    EXPECT_EQ(changed.count(), 1);
    ASSERT_TRUE(engine->manifest());
    EXPECT_EQ(engine->manifest()->items(), manifest.items());
    const TransferProgress& progress = engine->progress();
    EXPECT_EQ(progress.totalBytes(), 42u);
    EXPECT_EQ(progress.totalFiles(), 5);
    EXPECT_EQ(progress.totalCategories(), 4);
    EXPECT_FALSE(progress.isTransferring());

    const auto& categories = progress.categoryProgress();
    using Status = CategoryProgress::Status;
    EXPECT_EQ(categories.at("userFiles"),
              (CategoryProgress{"userFiles", "User Files", 15, 0, 3, 0, Status::pending}));
    EXPECT_EQ(categories.at("engineeringTools"),
              (CategoryProgress{"engineeringTools", "Developer Tools", 20, 0, 1, 0, Status::pending}));
    // A category the catalogue does not know is named by its identifier.
    EXPECT_EQ(categories.at("customCategory"),
              (CategoryProgress{"customCategory", "customCategory", 7, 0, 1, 0, Status::pending}));
    // A category that is named in the order but has no items still gets an entry, with every count
    // at zero.
    EXPECT_EQ(categories.at("empty"), (CategoryProgress{"empty", "empty", 0, 0, 0, 0, Status::pending}));
    // Entries of other categories stay.
    EXPECT_EQ(categories.at("other").status, Status::completed);
}

// Registering a handler and then preparing with an empty manifest keeps that handler. Without a
// catalogue set through setCategoryHandlers, the display name falls back to the identifier, even
// for a category that has a registered handler.
TEST_F(TransferEngineCoreTest, KeepsTheHandlersItIsGivenAndPrepareLeavesThemAlone)
{
    // A minimal handler that overrides only categoryID, enough to be looked up under "userFiles".
    class CustomHandler final : public CategoryTransferHandler {
    public:
        QString categoryID() const override { return QStringLiteral("userFiles"); }
    };
    auto engine = makeEngine(DeviceRole::destination);
    auto custom = std::make_shared<CustomHandler>();
    engine->registerHandler(custom);
    engine->prepare(TransferManifest{});

    EXPECT_EQ(engine->handler(QStringLiteral("userFiles")), custom.get());
    EXPECT_EQ(engine->handler(QStringLiteral("applicationData")), nullptr) << "the engine makes no handler itself";
    EXPECT_EQ(engine->categoryHandlers().displayName(QStringLiteral("userFiles")), QStringLiteral("userFiles"));
}

// The default policy is skip. Setting skip again, or keepNewer twice, gives one signal in total.
// Applying the same mapping twice also signals once.
TEST_F(TransferEngineCoreTest, ConfigurationNotifiesOnlyOnChange)
{
    auto engine = makeEngine(DeviceRole::destination);
    QSignalSpy policy(engine.get(), &TransferEngine::conflictPolicyChanged);
    QSignalSpy mapping(engine.get(), &TransferEngine::userMappingChanged);
    EXPECT_EQ(engine->conflictPolicy(), ConflictPolicy::skip);
    engine->setConflictPolicy(ConflictPolicy::skip);
    engine->setConflictPolicy(ConflictPolicy::keepNewer);
    engine->setConflictPolicy(ConflictPolicy::keepNewer);
    EXPECT_EQ(policy.count(), 1);

    UserMapping confirmed;
    confirmed.sourceUsername = QStringLiteral("ann");
    confirmed.sourceHomeFolder = QStringLiteral("/Users/ann");
    confirmed.destinationUsername = QStringLiteral("anna");
    confirmed.destinationHomeFolder = QStringLiteral("/home/anna");
    engine->setUserMapping(confirmed, nullptr, nullptr);
    engine->setUserMapping(confirmed, nullptr, nullptr);
    EXPECT_EQ(mapping.count(), 1);
    EXPECT_EQ(engine->userMapping(), confirmed);
}

// sharedProgress hands out shared ownership, so the progress object and its file count outlive the
// engine that is reset here.
TEST_F(TransferEngineCoreTest, ADroppedEngineLeavesItsProgressToWhoeverSharesIt)
{
    auto engine = makeEngine(DeviceRole::source);
    const std::shared_ptr<TransferProgress> progress = engine->sharedProgress();
    progress->setTotalFiles(3);
    engine.reset();
    EXPECT_EQ(progress->totalFiles(), 3);
}

} // namespace
} // namespace zuvo
