/*
 * Checks that PowerSupply decides whether the machine runs on mains power by reading a folder of
 * supplies laid out as the kernel lays them out, and that VolumeCapacity measures the file system
 * holding a folder. Each power case builds a fresh temporary folder with one subfolder per supply
 * and one file per attribute, then asks a new PowerSupply pointed at that folder.
 */
#include "Platform/PowerSupply.h"
#include "Platform/VolumeCapacity.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <map>

namespace zuvo {
namespace {

// Each supply is a folder of attribute files, as the kernel lays them out.
using Supply = std::map<QString, QByteArray>;

TEST(PowerSupply, MainsPowerFromAdaptersAndBatteries)
{
    struct Case {
        const char* name;
        std::map<QString, Supply> supplies;
        bool onAC;
    };
    const Supply adapterOn{{"type", "Mains\n"}, {"online", "1\n"}};
    const Supply adapterOff{{"type", "Mains\n"}, {"online", "0\n"}};
    // A system battery losing charge: with an offline adapter, or with no adapter at all, it means
    // battery power.
    const Supply discharging{{"type", "Battery\n"}, {"status", "Discharging\n"}};
    // Values are written both with and without a trailing newline, so either must be accepted. A
    // battery whose scope is Device does not decide anything, and when no supply decides, mains
    // power is expected.
    const std::vector<Case> cases{
        {"no supplies at all (a desktop)", {}, true},
        {"adapter plugged in", {{"AC", adapterOn}, {"BAT0", discharging}}, true},
        {"on battery", {{"AC", adapterOff}, {"BAT0", discharging}}, false},
        {"battery alone, discharging", {{"BAT0", discharging}}, false},
        {"battery charging", {{"BAT0", {{"type", "Battery"}, {"status", "Charging"}}}}, true},
        {"battery full", {{"BAT0", {{"type", "Battery"}, {"status", "Full"}}}}, true},
        {"battery held at its limit", {{"BAT0", {{"type", "Battery"}, {"status", "Not charging"}}}}, true},
        {"USB power", {{"ucsi", {{"type", "USB"}, {"online", "1"}}}, {"BAT0", discharging}}, true},
        {"UPS on mains", {{"ups", {{"type", "UPS"}, {"status", "Full"}}}}, true},
        {"UPS on its battery", {{"ups", {{"type", "UPS"}, {"status", "Discharging"}}}}, false},
        {"a mouse's battery is not the machine's",
         {{"hidpp", {{"type", "Battery"}, {"scope", "Device"}, {"status", "Discharging"}}}}, true},
        {"mouse charging while the machine runs on battery",
         {{"hidpp", {{"type", "Battery"}, {"scope", "Device"}, {"status", "Charging"}}}, {"BAT0", discharging}},
         false},
        {"a supply without a type says nothing", {{"odd", {{"online", "0"}}}}, true},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so no supply from one case is seen by the next.
        test::TempDir dir;
        for (const auto& [name, attributes] : c.supplies) {
            dir.mkdir(name);
            for (const auto& [attribute, value] : attributes)
                dir.write(name + QLatin1Char('/') + attribute, value);
        }
        EXPECT_EQ(PowerSupply(dir.path()).isOnACPower(), c.onAC) << c.name;
    }
    // A folder that does not exist shows no battery, so the answer falls back to mains power, as
    // in the empty desktop case.
    EXPECT_TRUE(PowerSupply(QStringLiteral("/nonexistent/power_supply")).isOnACPower()) << "nothing to read";
}

TEST(VolumeCapacity, MeasuresTheFileSystemOfAFolder)
{
    test::TempDir dir;
    const auto capacity = VolumeCapacity::of(dir.path());
    // ASSERT stops the test here when no capacity comes back, since the next lines dereference it.
    ASSERT_TRUE(capacity);
    EXPECT_GT(capacity->totalBytes, 0u);
    EXPECT_LE(capacity->freeBytes, capacity->totalBytes);
    // A missing path and an empty path both give no result.
    EXPECT_FALSE(VolumeCapacity::of(dir.file(QStringLiteral("missing"))));
    EXPECT_FALSE(VolumeCapacity::of(QString()));
}

} // namespace
} // namespace zuvo
