/*
 * Checks the text each TransferError case gives the user, through both description and what. It
 * also checks that two errors compare equal only when they are the same case with the same values.
 */
#include "Transfer/Wire/TransferError.h"

#include <gtest/gtest.h>

namespace zuvo {
namespace {

TEST(TransferError, UserTexts)
{
    // Each error is paired with the exact text it must give. Sizes are written in decimal units
    // with at most one decimal place: 3,700,000 bytes reads as 3.7 MB and 500,000 as 500 KB. The
    // folder "~" is named as the home folder, and the largest 32-bit chunk number, 4294967295, is
    // shown whole.
    const std::pair<TransferError, const char*> cases[] = {
        {TransferError::checksumMismatch("~/a.txt", 3), "Data integrity check failed for ~/a.txt chunk 3"},
        {TransferError::maxRetriesExceeded("~/a.txt", 4294967295u),
         "Failed to transfer ~/a.txt chunk 4294967295 after maximum retries"},
        {TransferError::insufficientDiskSpace(2'000'000'000, 1'000'000'000),
         "Not enough disk space. Need 2 GB, only 1 GB available"},
        {TransferError::insufficientDiskSpace(3'700'000, 1'000'000, "~/Documents"),
         "Not enough disk space in ~/Documents on the new computer. Need 3.7 MB, only 1 MB available"},
        {TransferError::insufficientDiskSpace(2'000'000'000, 500'000, "~"),
         "Not enough disk space in the home folder on the new computer. Need 2 GB, only 500 KB available"},
        {TransferError::permissionDenied("~/secret"), "Permission denied reading ~/secret"},
        {TransferError::categoryFailed("keychain", "locked"), "Category keychain failed: locked"},
        {TransferError::fileSkipped("~/b", "Permission denied"), "~/b skipped: Permission denied"},
        {TransferError::invalidMessage("Invalid header length: 0"),
         "Invalid protocol message: Invalid header length: 0"},
        {TransferError::unreadableMessage("expected a string, found an integer"),
         "The other computer sent a message that cannot be read (expected a string, found an integer). The "
         "transfer cannot go on with it."},
        {TransferError::verificationFailed({"a", "b", "c"}), "3 file(s) failed verification"},
        {TransferError::encodingError("bad"), "Encoding error: bad"},
        {TransferError::connectionCancelled(), "Connection was cancelled"},
        {TransferError::connectionLost(), "Connection to the other computer was lost"},
        {TransferError::peerEnded(), "The other computer ended the session"},
        {TransferError::recordTooLarge(57'000'000),
         "The other computer sent a record too large to accept (57 MB), and this computer refused it: starting "
         "again would meet the same refusal"},
        {TransferError::noDataReceived(), "No data received from peer"},
        {TransferError::transferInterrupted(), "Transfer was interrupted"},
    };
    // description gives a QString and what gives a C string; both must carry the same text
    // exactly.
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.description(), QString::fromUtf8(text));
        EXPECT_STREQ(error.what(), text);
    }
}

TEST(TransferError, EqualWhenSameCaseAndValues)
{
    EXPECT_EQ(TransferError::checksumMismatch("a", 1), TransferError::checksumMismatch("a", 1));
    // The same case with a different chunk number differs.
    EXPECT_NE(TransferError::checksumMismatch("a", 1), TransferError::checksumMismatch("a", 2));
    // The same values under a different case differ.
    EXPECT_NE(TransferError::checksumMismatch("a", 1), TransferError::maxRetriesExceeded("a", 1));
    EXPECT_NE(TransferError::permissionDenied("a"), TransferError::invalidMessage("a"));
    EXPECT_EQ(TransferError::connectionLost(), TransferError::connectionLost());
    // Both give the same text, "1 file(s) failed verification", yet differ: equality compares the
    // listed files, not the text.
    EXPECT_NE(TransferError::verificationFailed({"a"}), TransferError::verificationFailed({"b"}));
}

} // namespace
} // namespace zuvo
