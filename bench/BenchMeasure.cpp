// Runs a command and writes the CPU seconds and peak resident size of it and the descendants it
// waited for:
//
//   zuvo_bench_measure RESULT_FILE COMMAND [ARGUMENT...]
//
// RESULT_FILE gets one line "USER_SECONDS SYSTEM_SECONDS PEAK_RSS_KIB". The exit status is the
// command's (128 + signal when a signal ended it). SIGTERM and SIGINT are passed on to it.
//
// A process inherits the peak resident size of the one that forked it, so a command started
// straight from the benchmark's Python would report at least Python's size; started from this
// small program it reports its own.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

volatile sig_atomic_t benchMeasureChild = 0;

void forwardSignal(int signal)
{
    if (benchMeasureChild > 0)
        ::kill(benchMeasureChild, signal);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: zuvo_bench_measure RESULT_FILE COMMAND [ARGUMENT...]\n");
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("fork");
        return 2;
    }
    if (child == 0) {
        ::execvp(argv[2], argv + 2);
        std::fprintf(stderr, "cannot run %s: %s\n", argv[2], std::strerror(errno));
        ::_exit(127);
    }
    benchMeasureChild = child;

    int status = 0;
    struct rusage usage {};
    while (::wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("wait4");
            return 2;
        }
    }
    std::FILE* result = std::fopen(argv[1], "w");
    if (!result) {
        std::perror(argv[1]);
        return 2;
    }
    std::fprintf(result, "%ld.%06ld %ld.%06ld %ld\n", long(usage.ru_utime.tv_sec), long(usage.ru_utime.tv_usec),
                 long(usage.ru_stime.tv_sec), long(usage.ru_stime.tv_usec), usage.ru_maxrss);
    std::fclose(result);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
