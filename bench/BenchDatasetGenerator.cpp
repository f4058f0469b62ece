// Writes one of the benchmark's datasets, the same bytes on every machine:
//
//   zuvo_bench_dataset large|small|home FOLDER
//
// large: one file of 2 GiB. small: 20,000 files of 16 KiB in 200 folders. home: 1 GiB in the
// shape of a home folder: sizes from 0 bytes to 64 MiB, nested folders, names with spaces and
// accents, a few modes, and some sparse files. The dataset is written beside FOLDER and renamed
// into place when complete, so a FOLDER that exists is whole.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Builds a list of file descriptions for the chosen dataset, writes each one into a sibling folder
// named FOLDER.partial, then renames that folder to FOLDER. Every file's bytes come from its own
// BenchRandom seed, so its contents depend only on its seed and its data ranges. The home layout
// is drawn from one generator with a fixed seed, so its paths, sizes and modes repeat on every
// run. A failed open, write, seek, resize, chmod or close in writeFile ends the process with
// status 1 and leaves the partial folder behind.
constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
constexpr std::uint64_t kGiB = 1024 * kMiB;

// SplitMix64: fast, and the same sequence everywhere for one seed.
class BenchRandom {
public:
    explicit BenchRandom(std::uint64_t seed) : m_state(seed) {}

    std::uint64_t next()
    {
        // The state moves by the same constant on every call, so the nth output depends only on
        // the seed and n; the shifts and multiplies only scramble that counter.
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // Uniform in [0, bound).
    std::uint64_t below(std::uint64_t bound) { return bound == 0 ? 0 : next() % bound; }

    // The top 53 bits, scaled by 2^-53, give a double in [0, 1) that never reaches 1.
    double unit() { return double(next() >> 11) * 0x1.0p-53; }

    // Spread evenly over the orders of magnitude between low and high.
    std::uint64_t logUniform(std::uint64_t low, std::uint64_t high)
    {
        // The bounds are interpolated in log space. For example, with low 1 and high 65536, a unit
        // of 0.5 gives exp(ln 65536 / 2) = 256. The clamp absorbs rounding at either end. Callers
        // pass a low of at least 1.
        const double value = std::exp(std::log(double(low)) + unit() * (std::log(double(high)) - std::log(double(low))));
        return std::clamp<std::uint64_t>(std::uint64_t(value), low, high);
    }

    void fill(char* data, std::size_t size)
    {
        std::size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            const std::uint64_t word = next();
            std::memcpy(data + i, &word, 8);
        }
        // A tail shorter than a word takes the leading bytes of one more draw and drops the rest.
        // For example, a size of 13 uses one full word and then 5 bytes of a second.
        if (i < size) {
            const std::uint64_t word = next();
            std::memcpy(data + i, &word, size - i);
        }
    }

private:
    std::uint64_t m_state;
};

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "zuvo_bench_dataset: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

void writeAll(int fd, const char* data, std::size_t size, const std::string& path)
{
    while (size > 0) {
        // A short write advances past what was taken and tries again. EINTR retries without
        // moving.
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail("cannot write " + path);
        }
        data += written;
        size -= std::size_t(written);
    }
}

// One file of `size` pseudo-random bytes seeded by `seed`. `dataRanges`, when given, are the
// only parts written (offset, length); the rest stays a hole.
struct BenchFile {
    std::string relativePath;
    std::uint64_t size = 0;
    std::uint64_t seed = 0;
    mode_t mode = 0644;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> dataRanges;
};

void writeFile(const fs::path& root, const BenchFile& file)
{
    const fs::path path = root / file.relativePath;
    fs::create_directories(path.parent_path());
    // The file is created as 0600 and gets its final mode from fchmod, which the umask does not
    // touch.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        fail("cannot create " + path.string());
    BenchRandom random(file.seed);
    // One 4 MiB buffer is shared by every call. Because pieces are multiples of 8 bytes, only the
    // last piece of a range can end in a partial word.
    static std::vector<char> buffer(4 * kMiB);
    auto writeRange = [&](std::uint64_t offset, std::uint64_t length) {
        if (::lseek(fd, off_t(offset), SEEK_SET) < 0)
            fail("cannot seek in " + path.string());
        while (length > 0) {
            const std::size_t piece = std::size_t(std::min<std::uint64_t>(length, buffer.size()));
            random.fill(buffer.data(), piece);
            writeAll(fd, buffer.data(), piece, path.string());
            length -= piece;
        }
    };
    if (file.dataRanges.empty()) {
        writeRange(0, file.size);
    } else {
        for (const auto& [offset, length] : file.dataRanges)
            writeRange(offset, length);
        // O_TRUNC left the file empty and every gap after a seek is a hole. ftruncate extends the
        // file past its last range, so the tail stays a hole too.
        if (::ftruncate(fd, off_t(file.size)) != 0)
            fail("cannot size " + path.string());
    }
    if (::fchmod(fd, file.mode) != 0)
        fail("cannot set the mode of " + path.string());
    if (::close(fd) != 0)
        fail("cannot close " + path.string());
}

std::vector<BenchFile> largeDataset()
{
    return {BenchFile{"large.bin", 2 * kGiB, 1}};
}

std::vector<BenchFile> smallDataset()
{
    std::vector<BenchFile> files;
    for (int folder = 0; folder < 200; ++folder) {
        for (int index = 0; index < 100; ++index) {
            char name[64];
            std::snprintf(name, sizeof name, "folder%03d/file%03d.dat", folder, index);
            // Seeds run from 1 to 20,000, so no two files share contents. For example, folder 3,
            // index 7 gets seed 308.
            files.push_back({name, 16 * kKiB, std::uint64_t(folder * 100 + index + 1)});
        }
    }
    return files;
}

std::vector<BenchFile> homeDataset()
{
    BenchRandom random(0x5EED);
    const std::vector<std::string> tops = {"Documents", "Pictures", "Music", "Videos", "Downloads",
                                           "Projects", ".config", ".local/share", ".var/app", "Desktop"};
    const std::vector<std::string> words = {"2019", "2020", "2021", "archive", "old", "work", "src", "notes",
                                            "My Files", "résumé", "photos", "backup", "lib", "docs", "tmp"};
    // Folders nested up to five deep below the top-level ones.
    std::vector<std::string> folders = tops;
    // A draw that lands on a parent already five slashes deep adds nothing, so fewer than 160
    // folders may be added. The "-i" suffix keeps sibling names distinct even when they share a
    // word.
    for (int i = 0; i < 160; ++i) {
        const std::string& parent = folders[random.below(folders.size())];
        if (std::count(parent.begin(), parent.end(), '/') >= 5)
            continue;
        folders.push_back(parent + "/" + words[random.below(words.size())] + "-" + std::to_string(i));
    }

    std::vector<BenchFile> files;
    std::uint64_t total = 0;
    std::uint64_t seed = 1000;
    // Disk images and databases of a home: large files that are mostly holes.
    for (int i = 0; i < 4; ++i) {
        const std::uint64_t size = 64 * kMiB;
        BenchFile file{folders[random.below(folders.size())] + "/disk image " + std::to_string(i) + ".img", size,
                       ++seed, 0600};
        // About 8 MiB is written: 4 MiB at the start, 3 MiB just past the middle, and the last 1
        // MiB. The remaining 56 MiB are holes, yet the full 64 MiB counts toward the target, so
        // the four images take 256 MiB of it.
        file.dataRanges = {{0, 4 * kMiB}, {size / 2 + 12 * kKiB, 3 * kMiB}, {size - 1 * kMiB, 1 * kMiB}};
        files.push_back(file);
        total += size;
    }
    const std::vector<std::string> extensions = {".txt", ".jpg", ".pdf", ".mp3", ".json", ".cpp", ".odt", ".db"};
    const std::uint64_t target = kGiB;
    // The draws split as 5% empty, 75% up to 64 KiB, 19% up to 4 MiB and 1% up to 64 MiB. The min
    // below cuts the last file so that sizes add up to exactly 1 GiB.
    for (int i = 0; total < target; ++i) {
        const double draw = random.unit();
        std::uint64_t size = 0;
        if (draw < 0.05)
            size = 0;
        else if (draw < 0.80)
            size = random.logUniform(1, 64 * kKiB);
        else if (draw < 0.99)
            size = random.logUniform(64 * kKiB, 4 * kMiB);
        else
            size = random.logUniform(4 * kMiB, 64 * kMiB);
        size = std::min(size, target - total);
        const double modeDraw = random.unit();
        const mode_t mode = modeDraw < 0.10 ? 0600 : modeDraw < 0.15 ? 0755 : 0644;
        std::string name = "file " + std::to_string(i) + extensions[random.below(extensions.size())];
        // Files 0, 97, 194 and so on get an accented name with spaces instead.
        if (i % 97 == 0)
            name = "café notes " + std::to_string(i) + ".txt";
        // Seeds continue after the images' 1001 to 1004, so the first ordinary file gets 1005.
        files.push_back({folders[random.below(folders.size())] + "/" + name, size, ++seed, mode});
        total += size;
    }
    return files;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: zuvo_bench_dataset large|small|home FOLDER\n");
        return 2;
    }
    const std::string kind = argv[1];
    std::vector<BenchFile> files;
    if (kind == "large")
        files = largeDataset();
    else if (kind == "small")
        files = smallDataset();
    else if (kind == "home")
        files = homeDataset();
    else {
        std::fprintf(stderr, "unknown dataset %s\n", kind.c_str());
        return 2;
    }
    const fs::path folder = fs::absolute(argv[2]);
    const fs::path partial = folder.string() + ".partial";
    ::umask(022);
    // Leftovers from an interrupted run are discarded, so the dataset is rebuilt from nothing.
    fs::remove_all(partial);
    fs::create_directories(partial);
    for (const BenchFile& file : files)
        writeFile(partial, file);
    // The rename comes last, so FOLDER appears only after every file has been written.
    fs::rename(partial, folder);
    return 0;
}
