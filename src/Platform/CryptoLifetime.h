#pragma once

namespace zuvo {

// The cryptography library frees its global state when the process exits, unless told not to.
// Hashing runs on pools that quitting does not wait for (a verification, the early hashes of a
// transfer), and a thread still hashing then reads freed state: the program crashes on its way
// out instead of ending.
class CryptoLifetime {
public:
    // Once, at the start of a process that hashes on threads it does not join, before any other
    // use of the library.
    static void outliveEveryThread();
};

} // namespace zuvo
