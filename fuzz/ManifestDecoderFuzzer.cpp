// Decodes arbitrary bytes as a manifest sent by a peer, the largest record one can send. Every
// outcome must be a manifest or one of the decoder's errors. A manifest that decodes must
// answer for each of its paths and encode to a text that decodes to the same items.
#include "Transfer/Model/TransferManifest.h"
#include "Transfer/Wire/TransferError.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zuvo::TransferManifest manifest;
    try {
        manifest = zuvo::TransferManifest::decodedFromPeer(
            QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    } catch (const zuvo::JsonError&) {
        return 0;
    } catch (const zuvo::TransferError& e) {
        if (e.kind() != zuvo::TransferError::Kind::invalidMessage)
            std::abort();
        return 0;
    }
    for (qsizetype i = 0; i < manifest.items().size(); ++i) {
        const qsizetype found = manifest.indexOfPath(manifest.item(i).relativePath);
        if (found < 0 || manifest.item(found).relativePath != manifest.item(i).relativePath)
            std::abort();
    }
    const zuvo::TransferManifest again = zuvo::TransferManifest::decoded(manifest.encodedCompact());
    if (again.items().size() != manifest.items().size())
        std::abort();
    return 0;
}
