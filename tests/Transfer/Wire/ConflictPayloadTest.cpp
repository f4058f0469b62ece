/*
 * JSON encoding and decoding tests for the pre-flight conflict request and response. They check
 * exact compact text, round trips of every field, and which malformed or partial inputs tryDecode
 * refuses. The helpers are json::encode, json::decode and json::tryDecode; tryDecode yields an
 * empty optional on failure.
 */
#include "Transfer/Wire/PreFlightConflictRequest.h"
#include "Transfer/Wire/PreFlightConflictResponse.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

// A fixed UTC time with whole seconds, so the encoded timestamps carry no fraction; strict
// decoding rejects fractions.
const QDateTime kT(QDate(2025, 6, 1), QTime(8, 30, 0), Qt::UTC);

TEST(ConflictPayloads, RoundTripCompact)
{
    const PreFlightConflictRequest request{{QStringLiteral("~/Documents/a.txt"), QStringLiteral("~")},
                                           QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF")};
    const QByteArray requestText = json::encode(request);
    // The compact form escapes each "/" as "\/" and writes pathsToCheck before requestID.
    EXPECT_EQ(requestText,
              R"({"pathsToCheck":["~\/Documents\/a.txt","~"],"requestID":"6F9619FF-8B86-D011-B42D-00C04FC964FF"})");
    EXPECT_EQ(json::decode<PreFlightConflictRequest>(requestText), request);

    const PreFlightConflictResponse response{
        request.requestID,
        {ConflictSummary{QStringLiteral("~/Documents/a.txt"), 0, 10, kT, kT.addDays(-1), std::nullopt},
         ConflictSummary{QStringLiteral("~"), 0, 4096, kT, kT, ConflictPolicy::keepNewer}}};
    const QByteArray responseText = json::encode(response);
    EXPECT_EQ(json::decode<PreFlightConflictResponse>(responseText), response);
    // Only the summary that has a policy writes perFilePolicy; an absent policy is left out, not
    // written as null.
    EXPECT_TRUE(responseText.contains(R"("perFilePolicy":"keepNewer")"));
    EXPECT_EQ(responseText.count("perFilePolicy"), 1);
    // The summary whose destination time is one day earlier than kT encodes it in whole seconds
    // with a "Z" suffix.
    EXPECT_TRUE(responseText.contains(R"("destModified":"2025-05-31T08:30:00Z")"));

    const PreFlightConflictResponse empty{request.requestID, {}};
    // An empty conflict list is still written out, as [].
    EXPECT_TRUE(json::encode(empty).contains(R"("conflicts":[])"));
    EXPECT_EQ(json::decode<PreFlightConflictResponse>(json::encode(empty)), empty);
}

// Everything a destination can tell in one answer is read back as it was told: a field the
// reading leaves out would make the source take the destination for one that does not tell it.
TEST(ConflictPayloads, AnAnswerTellingEverythingIsReadBackWhole)
{
    // Every optional field of the response is set at once, so any field the decoder drops breaks
    // the equality check below.
    PreFlightConflictResponse response{QStringLiteral("R1"), {}};
    response.freeBytes = 1'000;
    response.totalBytes = 4'000;
    response.awaitingUser = true;
    MachineAccounts accounts;
    accounts.accounts = {{QStringLiteral("carol"), QStringLiteral("Carol"), QStringLiteral("/home/carol"), false, false,
                          true, {{QStringLiteral("documents"), QStringLiteral("~/Documents")}}, std::nullopt}};
    accounts.chosen = QStringLiteral("carol");
    accounts.chosenHasFiles = false;
    accounts.chosenFilesUnchecked = true;
    response.accounts = accounts;
    response.homeAccess = HomeAccess{QStringLiteral("carol"), QStringLiteral("bob"), false};
    response.uncheckedPaths = 2;
    response.deviceManagementEnrolled = false;
    EXPECT_EQ(json::decode<PreFlightConflictResponse>(json::encode(response, json::Format::Compact)), response);
}

// For a conflict summary, the policy may be absent or null, but an unknown value or a different
// letter case is refused. Negative sizes decode, a missing destModified fails, and fractional
// seconds fail.
TEST(ConflictPayloads, DecodingIsStrict)
{
    // The summary text has no closing brace, so each case adds its own tail.
    const QByteArray summary = R"({"path":"~/a","sourceSize":0,"destSize":1,"sourceModified":"2025-06-01T08:30:00Z",
        "destModified":"2025-06-01T08:30:00Z")";
    struct Case {
        const char* name;
        QByteArray text;
        bool decodes;
    };
    const std::vector<Case> cases{
        {"policy absent", summary + "}", true},
        {"policy null", summary + R"(,"perFilePolicy":null})", true},
        {"policy unknown", summary + R"(,"perFilePolicy":"merge"})", false},
        {"policy in other case", summary + R"(,"perFilePolicy":"Skip"})", false},
        {"negative sizes are sizes", R"({"path":"~/a","sourceSize":-1,"destSize":-2,"sourceModified":"2025-06-01T08:30:00Z","destModified":"2025-06-01T08:30:00Z"})", true},
        {"missing destModified", R"({"path":"~/a","sourceSize":0,"destSize":1,"sourceModified":"2025-06-01T08:30:00Z"})", false},
        {"date with fraction", R"({"path":"~/a","sourceSize":0,"destSize":1,"sourceModified":"2025-06-01T08:30:00.1Z","destModified":"2025-06-01T08:30:00Z"})", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(json::tryDecode<ConflictSummary>(c.text).has_value(), c.decodes) << c.name;

    // A request needs both fields, with pathsToCheck as an array. A response needs conflicts, and
    // every conflict in it must be complete. Unknown extra keys are ignored.
    EXPECT_FALSE(json::tryDecode<PreFlightConflictRequest>(R"({"pathsToCheck":["~/a"]})"));
    EXPECT_FALSE(json::tryDecode<PreFlightConflictRequest>(R"({"requestID":"x"})"));
    EXPECT_FALSE(json::tryDecode<PreFlightConflictRequest>(R"({"pathsToCheck":"~/a","requestID":"x"})"));
    EXPECT_FALSE(json::tryDecode<PreFlightConflictResponse>(R"({"requestID":"x"})"));
    EXPECT_FALSE(json::tryDecode<PreFlightConflictResponse>(R"({"requestID":"x","conflicts":[{"path":"~/a"}]})"));
    EXPECT_TRUE(json::tryDecode<PreFlightConflictResponse>(R"({"requestID":"x","conflicts":[],"extra":1})"));
}

} // namespace
} // namespace zuvo
