// A program that quits while threads it does not wait for still hash ends cleanly.
#include "Platform/CryptoLifetime.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace zuvo {
namespace {

[[noreturn]] void hashUntilTheEnd()
{
    const std::vector<unsigned char> data(1 << 20, 7);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (;;)
        EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
}

TEST(CryptoLifetime, AProgramEndsCleanlyWhileThreadsItDoesNotWaitForStillHash)
{
    // Without the library kept to the end nearly every run crashes, so a few runs show it.
    for (int run = 0; run < 10; ++run) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            CryptoLifetime::outliveEveryThread();
            for (int thread = 0; thread < 4; ++thread)
                std::thread(hashUntilTheEnd).detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "run " << run << ": " << (WIFSIGNALED(status) ? ::strsignal(WTERMSIG(status)) : "exit status");
    }
}

} // namespace
} // namespace zuvo
