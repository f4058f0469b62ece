/*
 * Converts a MessageHeader to and from its JSON object. Each member has one key under the member's
 * own name, and the writer and the reader visit the same keys in the same order.
 */
#include "Transfer/Wire/MessageHeader.h"

namespace zuvo {

void toJson(Json& json, const MessageHeader& value)
{
    json::Writer w(json);
    // fromJson below reads exactly these keys, so a key added to only one of the two functions
    // does not survive a round trip.
    w.put("type", value.type);
    w.put("transferID", value.transferID);
    w.put("sequenceNumber", value.sequenceNumber);
    w.put("filePath", value.filePath);
    w.put("chunkIndex", value.chunkIndex);
    w.put("totalChunks", value.totalChunks);
    w.put("chunkHash", value.chunkHash);
    // FrameReader takes an absent payloadSize as zero, and then no payload bytes follow the
    // header.
    w.put("payloadSize", value.payloadSize);
    w.put("fileHashes", value.fileHashes);
    w.put("errorCode", value.errorCode);
    w.put("errorMessage", value.errorMessage);
    w.put("manifestData", value.manifestData);
    w.put("resumeState", value.resumeState);
    w.put("mismatchCount", value.mismatchCount);
    w.put("spaceNeeded", value.spaceNeeded);
    w.put("spaceAvailable", value.spaceAvailable);
    w.put("account", value.account);
}

void fromJson(const Json& json, MessageHeader& value)
{
    const json::Reader r(json);
    r.get("type", value.type);
    r.get("transferID", value.transferID);
    r.get("sequenceNumber", value.sequenceNumber);
    r.get("filePath", value.filePath);
    r.get("chunkIndex", value.chunkIndex);
    r.get("totalChunks", value.totalChunks);
    r.get("chunkHash", value.chunkHash);
    r.get("payloadSize", value.payloadSize);
    r.get("fileHashes", value.fileHashes);
    r.get("errorCode", value.errorCode);
    r.get("errorMessage", value.errorMessage);
    r.get("manifestData", value.manifestData);
    r.get("resumeState", value.resumeState);
    r.get("mismatchCount", value.mismatchCount);
    r.get("spaceNeeded", value.spaceNeeded);
    r.get("spaceAvailable", value.spaceAvailable);
    r.get("account", value.account);
}

} // namespace zuvo
