// Runs one test program in a temporary folder of its own, as ctest starts every test:
//
//   zuvo_test_in_own_temp <program> <arguments>...
//
// TMPDIR names a new folder "zuvo-test-XXXXXX" in the temporary folder this is given, so that
// whatever the test, the programs it starts and the libraries they use make there (its home, its
// data, dconf's files, the application's own temporary folder) stays inside it. Once the program
// has ended, what it started and left running is ended too (this process adopts it), and only
// then the folder goes with everything in it: nothing of the test outlives it or writes after it.
// The folder is locked while the test runs; those of runs killed before they could remove
// theirs are removed by the next run. Ends as the program ended: with its status, or by its
// signal.
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr char kPrefix[] = "zuvo-test-";
constexpr size_t kDrawnLength = 6;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

volatile pid_t program = 0;

void passOn(int number)
{
    if (program > 0)
        ::kill(program, number);
}

// Removes what the folder open as `folder` holds, by descriptors, following no link; folders a
// test closed to itself are opened again first.
void removeEntriesOf(int folder)
{
    DIR* listing = ::fdopendir(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!listing)
        return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(listing);
    for (const std::string& name : names) {
        if (::unlinkat(folder, name.c_str(), 0) == 0 || errno != EISDIR)
            continue;
        ::fchmodat(folder, name.c_str(), 0700, 0);
        const int inner = ::openat(folder, name.c_str(), kFolderFlags);
        if (inner >= 0) {
            removeEntriesOf(inner);
            ::close(inner);
        }
        ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
    }
}

bool isRunFolderName(const std::string& name)
{
    if (name.size() != sizeof kPrefix - 1 + kDrawnLength || name.rfind(kPrefix, 0) != 0)
        return false;
    for (size_t i = sizeof kPrefix - 1; i < name.size(); ++i) {
        if (!std::isalnum(static_cast<unsigned char>(name[i])))
            return false;
    }
    return true;
}

// Removes the folders of this account's runs that no longer hold their lock.
void removeAbandoned(const std::string& base)
{
    const int parent = ::open(base.c_str(), kFolderFlags);
    DIR* listing = parent >= 0 ? ::fdopendir(::fcntl(parent, F_DUPFD_CLOEXEC, 0)) : nullptr;
    if (!listing) {
        if (parent >= 0)
            ::close(parent);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        if (isRunFolderName(entry->d_name))
            names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    for (const std::string& name : names) {
        struct stat status {};
        if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode)
            || status.st_uid != ::geteuid())
            continue;
        const int folder = ::openat(parent, name.c_str(), kFolderFlags);
        if (folder < 0)
            continue;
        if (::flock(folder, LOCK_EX | LOCK_NB) == 0) {
            removeEntriesOf(folder);
            ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
        }
        ::close(folder);
    }
    ::close(parent);
}

// The processes whose parent is this one.
std::vector<pid_t> children()
{
    std::vector<pid_t> found;
    DIR* processes = ::opendir("/proc");
    if (!processes)
        return found;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(processes)) {
        const pid_t pid = pid_t(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
        FILE* stat = std::fopen(path, "re");
        if (!stat)
            continue;
        char line[1024] = {};
        const size_t read = std::fread(line, 1, sizeof line - 1, stat);
        std::fclose(stat);
        line[read] = '\0';
        // The parent follows the state, after the name in parentheses, which may hold anything.
        const char* end = std::strrchr(line, ')');
        int parent = 0;
        if (end && std::sscanf(end + 1, " %*c %d", &parent) == 1 && parent == self)
            found.push_back(pid);
    }
    ::closedir(processes);
    return found;
}

// Ends what the program left running, which became this process's once its parents ended, and
// everything that started in turn, until nothing is left.
void endLeftBehind()
{
    for (;;) {
        for (const pid_t child : children())
            ::kill(child, SIGKILL);
        if (::waitpid(-1, nullptr, 0) < 0 && errno == ECHILD)
            return;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <program> <arguments>...\n", argv[0]);
        return 2;
    }
    const char* given = std::getenv("TMPDIR");
    const std::string base = given && *given ? given : "/tmp";
    removeAbandoned(base);

    // Made under a name no run clears, locked, and only then given its own name.
    std::string unlocked = base + "/." + kPrefix + "XXXXXX";
    if (!::mkdtemp(unlocked.data())) {
        std::fprintf(stderr, "%s: cannot make a folder in %s: %s\n", argv[0], base.c_str(), std::strerror(errno));
        return 2;
    }
    const std::string folder = base + "/" + unlocked.substr(base.size() + 2);
    const int lock = ::open(unlocked.c_str(), kFolderFlags);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0
        || ::renameat2(AT_FDCWD, unlocked.c_str(), AT_FDCWD, folder.c_str(), RENAME_NOREPLACE) != 0) {
        std::fprintf(stderr, "%s: cannot make %s: %s\n", argv[0], folder.c_str(), std::strerror(errno));
        ::rmdir(unlocked.c_str());
        return 2;
    }
    // Other accounts a test makes reach their homes inside, one folder open after another, as
    // they reach them in /tmp.
    ::fchmod(lock, 0755);
    ::setenv("TMPDIR", folder.c_str(), 1);
    // What the program leaves running comes to this process when its parent ends.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    struct sigaction forwarding {};
    forwarding.sa_handler = passOn;
    forwarding.sa_flags = SA_RESTART;
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        ::sigaction(number, &forwarding, nullptr);

    const pid_t started = ::fork();
    if (started < 0) {
        std::fprintf(stderr, "%s: cannot start %s: %s\n", argv[0], argv[1], std::strerror(errno));
        return 2;
    }
    if (started == 0) {
        ::execvp(argv[1], argv + 1);
        std::fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], argv[1], std::strerror(errno));
        std::_Exit(127);
    }
    program = started;

    // Reaps what it adopts while the program runs.
    int status = 0;
    for (;;) {
        int ended = 0;
        const pid_t pid = ::waitpid(-1, &ended, 0);
        if (pid == started) {
            status = ended;
            break;
        }
        if (pid < 0 && errno != EINTR) {
            status = W_EXITCODE(2, 0);
            break;
        }
    }
    program = 0;
    endLeftBehind();

    removeEntriesOf(lock);
    ::rmdir(folder.c_str());
    ::close(lock);

    if (WIFSIGNALED(status)) {
        // The same end, without a core file of this process.
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        ::signal(WTERMSIG(status), SIG_DFL);
        ::raise(WTERMSIG(status));
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}
