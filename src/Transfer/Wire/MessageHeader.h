#pragma once

#include "Platform/Json.h"
#include "Transfer/Wire/ConflictPolicy.h"
#include "Transfer/Wire/FileVerification.h"
#include "Transfer/Wire/MessageType.h"
#include "Transfer/Wire/TransferAccount.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace zuvo {

// The JSON header at the front of every frame. Which optional fields a kind of message
// carries is fixed per `type`; receivers act on `type` and those fields only.
struct MessageHeader {
    // The lists of the account a peer tells are bounded as they are read.
    static constexpr auto kListBounds = TransferAccount::kListBounds;

    MessageType type = MessageType::pairingConfirm;
    // The sender's transfer identifier; may be empty.
    QString transferID;
    // 1, 2, 3 ... for the transfer engine's messages, 0 for the others.
    std::uint64_t sequenceNumber = 0;
    // A home-relative file path, or a category identifier for the category messages.
    std::optional<QString> filePath;
    std::optional<std::uint32_t> chunkIndex;
    std::optional<std::uint32_t> totalChunks;
    // Lower-case hexadecimal SHA-256 of the chunk, or of the whole file in "fileComplete".
    std::optional<QString> chunkHash;
    // Byte length of the payload that follows the header.
    std::optional<std::uint32_t> payloadSize;
    std::optional<std::vector<FileVerification>> fileHashes;
    std::optional<QString> errorCode;
    std::optional<QString> errorMessage;
    std::optional<QByteArray> manifestData;
    std::optional<QByteArray> resumeState;
    // "transferComplete": how many files the source's verification found different.
    std::optional<std::uint32_t> mismatchCount;
    // "error" with "disk_full": the bytes the destination needed and the bytes it had, so that
    // both sides tell the destination's figures.
    std::optional<std::uint64_t> spaceNeeded;
    std::optional<std::uint64_t> spaceAvailable;
    // With them: the folder whose file system lacked the room, as the destination names it
    // ("~/Documents", "~" for the home).
    std::optional<QString> spaceFolder;
    // With them, in answer to the manifest: the categories whose files that file system was to
    // take, which fail on both sides.
    std::optional<QStringList> spaceCategories;
    // "verificationResponse": the destination's own account of the transfer; "transferComplete":
    // the account the source settled from it, which both sides then show and log. Without its
    // entries: those travel as a payload.
    std::optional<TransferAccount> account;
    // "chunkAck": the destination keeps its own copy of the file; no more of it is wanted.
    // "fileAck": the destination found a copy of its own as it placed the file, and kept that.
    std::optional<bool> fileKept;
    // "chunkAck" of a kept file: files the source sends later in the category that the
    // destination keeps too, none of which it wants.
    std::optional<QStringList> keptAhead;
    // "verificationRequest": the source reads an answer whose payload is a VerificationRecord,
    // the account with its entries beside the hashes. "verificationResponse": the payload is
    // one; the source may then end the transfer with the settled account, entries included, as
    // the payload of "transferComplete". "error" with "cancelled", from the source: once the
    // destination removed what the transfer placed, it is to send the account both show with its
    // entries; from the destination: it will, as the payload of one more "error" with
    // "cancelled", which carries this field too.
    std::optional<bool> accountEntries;
    // "fileAck" of a file placed beside another: the name it took was taken here, and it landed
    // under this one instead (a tilde path).
    std::optional<QString> placedAs;
    // "fileComplete": what the source's file was when it was read for sending (FileStamp), for
    // the destination to keep with the completed file.
    std::optional<QString> sentAs;
    // "manifestAck": the conflict policy the destination applies to files it already has, its
    // own profile's or the manifest's within what its user was promised.
    std::optional<ConflictPolicy> conflictPolicy;

    static void fields(auto& self, auto&& visit)
    {
        visit("type", self.type);
        visit("transferID", self.transferID);
        visit("sequenceNumber", self.sequenceNumber);
        visit("filePath", self.filePath);
        visit("chunkIndex", self.chunkIndex);
        visit("totalChunks", self.totalChunks);
        visit("chunkHash", self.chunkHash);
        visit("payloadSize", self.payloadSize);
        visit("fileHashes", self.fileHashes);
        visit("errorCode", self.errorCode);
        visit("errorMessage", self.errorMessage);
        visit("manifestData", self.manifestData);
        visit("resumeState", self.resumeState);
        visit("mismatchCount", self.mismatchCount);
        visit("spaceNeeded", self.spaceNeeded);
        visit("spaceAvailable", self.spaceAvailable);
        visit("spaceFolder", self.spaceFolder);
        visit("spaceCategories", self.spaceCategories);
        visit("account", self.account);
        visit("fileKept", self.fileKept);
        visit("keptAhead", self.keptAhead);
        visit("accountEntries", self.accountEntries);
        visit("placedAs", self.placedAs);
        visit("sentAs", self.sentAs);
        visit("conflictPolicy", self.conflictPolicy);
    }

    bool operator==(const MessageHeader&) const = default;
};

} // namespace zuvo
