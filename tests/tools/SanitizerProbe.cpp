// A program with a fault that the sanitizers report as it ends, after its result line, for the
// test of what such a report does to the test that started the program.
//
//   zuvo_sanitizer_probe clean | use-after-free | undefined
//
// It prints {"event":"result"} and exits 0; as it ends it reads memory it freed, or overflows a
// signed number, or neither.

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* g_fault = "clean";

void faultAsTheProgramEnds()
{
    if (std::strcmp(g_fault, "use-after-free") == 0) {
        int* volatile freed = new int(1);
        delete freed;
        volatile int read = *freed;
        (void)read;
    } else if (std::strcmp(g_fault, "undefined") == 0) {
        volatile int largest = INT_MAX;
        volatile int beyond = largest + 1;
        (void)beyond;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: zuvo_sanitizer_probe clean | use-after-free | undefined\n");
        return 2;
    }
    g_fault = argv[1];
    std::atexit(faultAsTheProgramEnds);
    std::puts(R"({"event":"result"})");
    std::fflush(stdout);
    return 0;
}
