/*
 * Checks MDMAppManifest::decoded, which turns JSON text into a list of expected apps or nothing at
 * all, and the manifest's ordered value equality and JSON round trip.
 */
#include "ConfigurationProfile/MDMAppManifest.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

TEST(MDMAppManifest, DecodesTheDocumentForm)
{
    const auto empty = MDMAppManifest::decoded(QStringLiteral(R"({"apps":[]})"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->apps.isEmpty());

    // Unknown top-level keys are ignored; displayName and expectedAt are optional and stay nullopt
    // when left out.
    const auto minimal = MDMAppManifest::decoded(QStringLiteral(R"({"apps":[{"bundleID":"org.x"}],"other":1})"));
    ASSERT_TRUE(minimal);
    ASSERT_EQ(minimal->apps.size(), 1);
    EXPECT_EQ(minimal->apps[0].bundleID, QStringLiteral("org.x"));
    EXPECT_FALSE(minimal->apps[0].displayName);
    EXPECT_FALSE(minimal->apps[0].expectedAt);

    const auto full = MDMAppManifest::decoded(QStringLiteral(
        R"({"apps":[{"bundleID":"org.x","displayName":"X","expectedAt":"2026-03-01T09:30:00Z"},{"bundleID":"org.y","displayName":null}]})"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->apps[0].displayName, QStringLiteral("X"));
    EXPECT_EQ(full->apps[0].expectedAt, QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC));
    EXPECT_FALSE(full->apps[1].displayName);
}

TEST(MDMAppManifest, RejectsTheWholeDocumentForOneBadElement)
{
    // Each text has one defect: a date without time, an element without bundleID, apps not an
    // array or missing, a top-level array, a numeric bundleID, or no JSON. Any one of them makes
    // decoded return nothing rather than the valid remainder.
    for (const char* text : {
             R"({"apps":[{"bundleID":"org.x","expectedAt":"2026-03-01"}]})",
             R"({"apps":[{"bundleID":"org.x"},{"displayName":"no id"}]})",
             R"({"apps":{}})",
             R"({})",
             R"([])",
             R"({"apps":[{"bundleID":7}]})",
             "not json",
         }) {
        EXPECT_FALSE(MDMAppManifest::decoded(QString::fromUtf8(text))) << text;
    }
}

TEST(MDMAppManifest, ComparesByValueInOrder)
{
    MDMAppManifest a{{{QStringLiteral("a")}, {QStringLiteral("b")}}};
    MDMAppManifest same{{{QStringLiteral("a")}, {QStringLiteral("b")}}};
    // The same apps in another order, to show equality compares the list in order.
    MDMAppManifest reordered{{{QStringLiteral("b")}, {QStringLiteral("a")}}};
    EXPECT_EQ(a, same);
    EXPECT_NE(a, reordered);
    EXPECT_EQ(MDMAppManifest::decoded(json::encode(a)), a);
    // Absent optional fields are left out of the encoding rather than written as null.
    EXPECT_FALSE(json::encode(a).contains("displayName"));
}

} // namespace
} // namespace zuvo
