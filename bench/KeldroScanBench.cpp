// Scan throughput of KELDRO_scan_unix over a tree of small files at 1, 2, 4 and 8 threads (one
// instance per thread), beside the floor of reading the same files and searching them with memmem,
// and beside `clamscan` with a one-signature EICAR database on the same tree. Page cache warm.
// Usage: KeldroScan_bench [file count, default 10000] [folder, default $TMPDIR or /tmp]
// KELDRO_SCAN_BENCH_VDF names another signature file to load instead of the engine's test set.

#include "keldro.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The literal's "\\P" is one backslash and a P in memory. The same string is written to the test
// files, searched for with memmem and turned into clamscan's signature, so all three counts rest
// on this one definition.
const std::string kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
// makeTree picks the middle index of each thousand: 500, 1500, 2500 and so on. The default 10000
// files hold 10 of them, and a run of 500 files or fewer holds none, so its expected count is 0.
constexpr size_t kEicarEvery = 1000; // one EICAR file in this many

// What makeTree wrote: paths in creation order, the sum of the content sizes, and the number of
// EICAR files, which print shows as the expected count beside the one found.
struct Tree {
    std::vector<std::string> files;
    uint64_t bytes = 0;
    size_t eicars = 0;
};

struct Figure {
    // Negative means the run failed or did not happen. best, print and main test for that before
    // they divide by it.
    double seconds = -1;
    size_t found = 0;
};

void writeFile(const fs::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Seeded with a constant, so the same count gives the same tree again with the same standard
// library. File i goes to folder d(i / 100), for example file 1234 to d12/f1234.bin.
Tree makeTree(const fs::path& folder, size_t count)
{
    Tree tree;
    std::mt19937_64 generator(20261217);
    // Both bounds are included. The upper one equals the read buffer in readAndMemmem, so one
    // buffer holds the largest file.
    std::uniform_int_distribution<size_t> size(4 * 1024, 64 * 1024);
    std::string content;
    for (size_t i = 0; i < count; ++i) {
        std::string dirName = "d";
        dirName.append(std::to_string(i / 100));
        fs::path dir = folder / dirName;
        // The first file of each hundred makes the folder for all hundred, which works because i
        // rises without gaps.
        if (i % 100 == 0) {
            fs::create_directories(dir);
        }
        if (i % kEicarEvery == kEicarEvery / 2) {
            content = kEicar;
            ++tree.eicars;
        } else {
            content.resize(size(generator));
            for (size_t at = 0; at < content.size(); at += 8) {
                uint64_t word = generator();
                // The size need not be a multiple of 8, so the last copy is cut to what remains:
                // at 4099 bytes the step at offset 4096 copies 3.
                std::memcpy(content.data() + at, &word, std::min<size_t>(8, content.size() - at));
            }
        }
        std::string fileName = "f";
        fileName.append(std::to_string(i)).append(".bin");
        fs::path file = dir / fileName;
        writeFile(file, content);
        tree.files.push_back(file.string());
        tree.bytes += content.size();
    }
    return tree;
}

// Best of three runs.
Figure best(const std::function<Figure()>& run)
{
    Figure result;
    for (int i = 0; i < 3; ++i) {
        Figure figure = run();
        // A failed run ends the series and is returned as the result, so one failure in three
        // shows as n/a rather than being hidden by a faster run.
        if (figure.seconds < 0) {
            return figure;
        }
        // The first run is taken because result still holds -1; later ones must be faster. The
        // whole Figure is kept, so the found count belongs to the run whose time is shown.
        if (result.seconds < 0 || figure.seconds < result.seconds) {
            result = figure;
        }
    }
    return result;
}

// Every thread takes every threads-th file.
Figure readAndMemmem(const Tree& tree, unsigned threads)
{
    std::atomic<size_t> found{0};
    std::atomic<bool> failed{false};
    auto start = Clock::now();
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it while the workers are starting. The
        // rest is captured by reference, which holds because all workers are joined before the
        // function returns.
        workers.emplace_back([&, t] {
            std::vector<char> buffer(64 * 1024);
            for (size_t i = t; i < tree.files.size(); i += threads) {
                int fd = open(tree.files[i].c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) {
                    // Ends this worker alone; the others finish their share. The flag then keeps
                    // the figure at -1, as a time over fewer files would look too fast.
                    failed = true;
                    return;
                }
                ssize_t got = read(fd, buffer.data(), buffer.size());
                close(fd);
                if (got > 0 &&
                    memmem(buffer.data(), static_cast<size_t>(got), kEicar.data(), kEicar.size()) != nullptr) {
                    // Relaxed order is enough: the total is read after the joins, which make every
                    // worker's additions visible.
                    found.fetch_add(1, std::memory_order_relaxed);
                }
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    Figure figure;
    if (!failed) {
        figure.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        figure.found = found.load();
    }
    return figure;
}

// Runs for the file status callback that keldroScan registers on each instance. user_data is the
// counter given to KELDRO_set_user_data_unix; all instances share it across threads, so it has to
// be atomic.
int countInfected(KELDRO_CALLBACK_DATA* data)
{
    auto* status = static_cast<KELDRO_FILE_STATUS_DATA*>(data->callback_data);
    if (status != nullptr && status->status == KELDRO_STATUS_INFECTED) {
        static_cast<std::atomic<size_t>*>(data->user_data)->fetch_add(1, std::memory_order_relaxed);
    }
    return 0;
}

// Creates one instance per thread, scans with the same file split as readAndMemmem, then releases
// the instances. Creation and release lie outside the clock, so the figure covers the starting of
// threads, the scans and the joins.
Figure keldroScan(const Tree& tree, unsigned threads)
{
    std::atomic<size_t> found{0};
    std::atomic<int> failures{0};
    // Starts as nulls so that the release loop can tell which handles were filled in, even when a
    // creation failed part way.
    std::vector<KELDRO_INSTANCE*> instances(threads, nullptr);
    // The reference matters: the creation call writes the handle into the vector itself, where the
    // workers and the release loop find it.
    for (auto*& instance : instances) {
        KELDRO_INSTANCE_INIT_UNIX init{};
        if (KELDRO_create_instance_unix(&init, &instance) != 0 ||
            KELDRO_register_callback_unix(instance, KELDRO_CALLBACK_FILE_STATUS, countInfected) != 0 ||
            KELDRO_set_user_data_unix(instance, &found) != 0) {
            ++failures;
        }
    }
    Figure figure;
    if (failures == 0) {
        auto start = Clock::now();
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                for (size_t i = t; i < tree.files.size(); i += threads) {
                    // Each worker uses its own instance, so no handle is shared between threads
                    // during the scan.
                    if (KELDRO_scan_unix(instances[t], tree.files[i].c_str()) != 0) {
                        failures.fetch_add(1, std::memory_order_relaxed);
                    }
                }
            });
        }
        for (auto& worker : workers) {
            worker.join();
        }
        figure.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        figure.found = found.load();
    }
    // Runs after failures too. The instances hold a pointer to the local counter found, so they
    // are released before it goes out of scope.
    for (auto*& instance : instances) {
        if (instance != nullptr) {
            KELDRO_release_instance_unix(&instance);
        }
    }
    if (failures != 0) {
        std::fprintf(stderr, "KELDRO_scan_unix failed %d times at %u threads\n", failures.load(), threads);
        // A single failed file discards the run's time: the default Figure has -1 seconds, which
        // best passes straight on.
        return {};
    }
    return figure;
}

// Times the whole clamscan process, including its start and the loading of its database. The
// KELDRO figures leave their initialization out, so the two ratios are not of exactly the same
// work.
Figure clamscan(const fs::path& database, const fs::path& folder)
{
    std::string command = "clamscan --no-summary --infected -d '" + database.string() + "' -r '" + folder.string() +
                          "' 2>/dev/null";
    auto start = Clock::now();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    Figure figure;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        // With --infected clamscan lists just the files that matched, one line each ending in
        // FOUND, so the matching lines are the count.
        figure.found += std::strstr(line, " FOUND") != nullptr;
    }
    // pclose waits for the process to end, so the clock is read after it. A missing clamscan makes
    // the shell exit with 127, which the check below turns into n/a.
    int status = pclose(pipe);
    figure.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // 0 nothing found, 1 something found; anything else is a failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
        return {};
    }
    return figure;
}

void print(const char* what, const Figure& figure, const Tree& tree)
{
    if (figure.seconds < 0) {
        std::printf("%-34s %12s\n", what, "n/a");
        return;
    }
    std::printf("%-34s %12.0f files/s %9.1f MB/s   found %zu/%zu\n", what, tree.files.size() / figure.seconds,
                tree.bytes / figure.seconds / 1e6, figure.found, tree.eicars);
}

bool copyExecutable(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    return !error && chmod(to.c_str(), 0755) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = argc > 2 ? argv[2] : (tmp && *tmp ? tmp : "/tmp");
    std::string pattern = (base / "keldro-scan-bench-XXXXXX").string();
    // A count that is not a number parses as 0 and ends here before any folder is made. mkdtemp
    // replaces the X's in pattern itself, so pattern holds the real path afterwards; it does not
    // create missing parents.
    if (count == 0 || mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "usage: KeldroScan_bench [file count > 0] [existing folder]\n");
        return 2;
    }
    const fs::path root = pattern;
    const fs::path engine = root / "engine";
    fs::create_directories(engine);
    chmod(engine.c_str(), 0755);
    if (!copyExecutable(ZVCORE_MODULE_PATH, engine / "zvcore.dylib")) {
        std::fprintf(stderr, "cannot copy %s\n", ZVCORE_MODULE_PATH);
        return 1;
    }
    writeFile(engine / "zvpack.dylib", "");
    const char* vdf = std::getenv("KELDRO_SCAN_BENCH_VDF");
    // An empty variable counts as unset. This overload of copy_file throws, so a missing signature
    // file ends the program.
    fs::copy_file(vdf && *vdf ? fs::path(vdf) : fs::path(ZVCORE_FIXTURES_DIR) / "signatures.vdf",
                  engine / "signatures.vdf");
    std::string hex;
    for (unsigned char c : kEicar) {
        // Two digits and the terminator. The signature begins 58354f for "X5O".
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", c);
        hex += digits;
    }
    // ClamAV's extended format: name, target type 0 for any file, offset * for anywhere, then the
    // bytes in hex.
    writeFile(root / "eicar.ndb", "Eicar-Test-Signature:0:*:" + hex + "\n");

    std::printf("Generating %zu files of 4 to 64 KiB in %s ...\n", count, root.c_str());
    // A subfolder of its own, so clamscan's recursive walk does not meet the engine folder or the
    // signature file.
    const Tree tree = makeTree(root / "tree", count);
    std::printf("%zu files, %.1f MB, %zu EICAR\n\n", tree.files.size(), tree.bytes / 1e6, tree.eicars);

    readAndMemmem(tree, 1); // warms the page cache
    std::vector<Figure> floors;
    for (unsigned threads : {1u, 2u, 4u, 8u}) {
        floors.push_back(best([&] { return readAndMemmem(tree, threads); }));
        std::string label = "floor (read+memmem), ";
        label.append(std::to_string(threads)).append(threads > 1 ? " threads" : " thread");
        print(label.c_str(), floors.back(), tree);
    }
    const Figure floor = floors.front();

    int status = 0;
    // A named string, because init keeps a pointer to its characters and a temporary would be gone
    // before the call below.
    std::string engineText = engine.string();
    KELDRO_GLOBAL_INIT_UNIX init{5, 5, 1, engineText.c_str(), nullptr};
    unsigned int started = KELDRO_initialize_unix(&init);
    std::vector<std::pair<unsigned, Figure>> ours;
    if (started != 0) {
        std::fprintf(stderr, "KELDRO_initialize_unix failed with %u\n", started);
        status = 1;
    } else {
        for (unsigned threads : {1u, 2u, 4u, 8u}) {
            Figure figure = best([&] { return keldroScan(tree, threads); });
            std::string label = "KELDRO_scan_unix, ";
            label.append(std::to_string(threads)).append(threads > 1 ? " threads" : " thread");
            print(label.c_str(), figure, tree);
            ours.emplace_back(threads, figure);
            // One failed thread count is enough for exit status 1; later successes do not clear
            // it.
            status |= figure.seconds < 0;
        }
        // By now keldroScan has released its instances, each before it returned.
        KELDRO_uninitialize_unix();
    }
    const Figure peer = clamscan(root / "eicar.ndb", root / "tree");
    print("clamscan, one EICAR signature", peer, tree);

    if (!ours.empty() && ours.front().second.seconds > 0 && floor.seconds > 0) {
        double one = ours.front().second.seconds, eight = ours.back().second.seconds;
        // Both sides handle the same files, so the inverse ratio of times is the ratio of rates: a
        // floor of 0.4 s against 0.5 s gives 0.80. The targets are printed and do not affect the
        // exit status.
        std::printf("\n1 thread / floor (files/s): %.2f (target >= 0.50)\n", floor.seconds / one);
        if (eight > 0) {
            std::printf("8 threads / 1 thread:       %.2f (target >= 3.00; the floor's: %.2f; %u cores here)\n",
                        one / eight, floors.back().seconds > 0 ? floor.seconds / floors.back().seconds : 0.0,
                        std::thread::hardware_concurrency());
        }
        if (peer.seconds > 0) {
            std::printf("1 thread / clamscan:        %.2f\n", peer.seconds / one);
        }
    }
    std::error_code ignored;
    // The error_code form does not throw, so a failed cleanup leaves the benchmark's exit status
    // as it is.
    fs::remove_all(root, ignored);
    return status;
}
