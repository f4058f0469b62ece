#include "Platform/CryptoLifetime.h"

#include <openssl/crypto.h>

namespace zuvo {

void CryptoLifetime::outliveEveryThread()
{
    // The operating system takes the memory back at exit in any case.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

} // namespace zuvo
