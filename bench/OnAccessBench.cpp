// open()+close() latency seen by another process on a fresh tmpfs:
//   no protection | an allow-everything client (every open asks; answered on a delivery thread,
//   and again on the reader that took it) | a cached ALLOW (ignore mark) |
//   the antivirus program guarding the tmpfs (real-time protection on) with a fresh 16 KiB clean
//   file for every open, so every open waits for a scan; then the same files again (its cached
//   verdicts), beside the bare ignore mark and no protection over those same files.
// Then a workload: a generated tree of 42,000 files (1 byte to 256 KiB, nested folders) unpacked with
// tar into a guarded tmpfs and every file read once, without protection, with the allow-everything
// client and with the program, each beside the others.
// Our own process is muted, so the opener is a forked child that reports its timings through a
// pipe. Run as root: OnAccess_bench [opens per case, default 20000; at most 2000 fresh files]
// [workload files, default 42000; 0: none] [workload rounds, default 3].

#include "bench/AntivirusProgramHarness.hpp"

#include "Platform/EndpointSecurity/FanotifyEndpointSecurity.hpp"
#include "tests/support/FanotifySandbox.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Nanoseconds of each open()+close() of `paths` in turn, `count` in all, measured in a child process.
std::vector<std::uint64_t> measure(const std::vector<std::string>& paths, std::size_t count)
{
    if (paths.empty()) {
        return {};
    }
    std::vector<std::uint64_t> samples(count);
    int channel[2];
    if (pipe(channel) != 0) {
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls; the buffer was allocated before the fork.
        dup2(channel[1], 3);
        close_range(4, ~0U, 0);
        for (std::size_t i = 0; i < count; ++i) {
            timespec start{};
            timespec end{};
            clock_gettime(CLOCK_MONOTONIC, &start);
            const int fd = open(paths[i % paths.size()].c_str(), O_RDONLY);
            if (fd >= 0) {
                close(fd);
            }
            clock_gettime(CLOCK_MONOTONIC, &end);
            samples[i] = static_cast<std::uint64_t>((end.tv_sec - start.tv_sec) * 1000000000L + (end.tv_nsec - start.tv_nsec));
        }
        const char* bytes = reinterpret_cast<const char*>(samples.data());
        std::size_t left = count * sizeof(std::uint64_t);
        while (left > 0) {
            const ssize_t written = write(3, bytes, left);
            if (written <= 0) {
                _exit(1);
            }
            bytes += written;
            left -= static_cast<std::size_t>(written);
        }
        _exit(0);
    }
    close(channel[1]);
    char* bytes = reinterpret_cast<char*>(samples.data());
    std::size_t got = 0;
    while (got < count * sizeof(std::uint64_t)) {
        const ssize_t read = ::read(channel[0], bytes + got, count * sizeof(std::uint64_t) - got);
        if (read <= 0) {
            break;
        }
        got += static_cast<std::size_t>(read);
    }
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    samples.resize(got / sizeof(std::uint64_t));
    return samples;
}

// Prints the median and p99 of `samples`; returns them in microseconds.
std::pair<double, double> report(const char* name, std::vector<std::uint64_t> samples)
{
    if (samples.empty()) {
        std::printf("%-44s no samples\n", name);
        return {0.0, 0.0};
    }
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double quantile) {
        return static_cast<double>(samples[static_cast<std::size_t>(quantile * static_cast<double>(samples.size() - 1))]) / 1000.0;
    };
    std::printf("%-44s median %8.2f us   p99 %8.2f us   (%zu opens)\n", name, at(0.5), at(0.99), samples.size());
    return {at(0.5), at(0.99)};
}

// CPU time in nanoseconds that process `pid` spent so far, summed over its threads (schedstat).
std::uint64_t cpuNanoseconds(pid_t pid)
{
    std::uint64_t total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::FILE* file = std::fopen((task.path() / "schedstat").c_str(), "r");
        if (file == nullptr) {
            continue;
        }
        unsigned long long onCpu = 0;
        if (std::fscanf(file, "%llu", &onCpu) == 1) {
            total += onCpu;
        }
        std::fclose(file);
    }
    return total;
}

// errno of an open() of `path` by a child process, 0 when it opened.
int openInChild(const std::string& path)
{
    const pid_t child = fork();
    if (child == 0) {
        close_range(3, ~0U, 0);
        const int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0) {
            _exit(errno);
        }
        close(fd);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A bare client of our fanotify layer that allows every open, with or without ignore marks.
struct BareCase {
    const char* name;
    bool cached;
    std::size_t readers;
};

// Reports `c` over `paths` and gives its median in microseconds (negative without a client); with
// `markFirst`, one unmeasured round first leaves the ignore marks.
double measureBare(const TestSupport::FanotifySandbox& sandbox, const BareCase& c, const std::vector<std::string>& paths,
                 std::size_t count, bool markFirst)
{
    Platform::FanotifyEndpointSecurityOptions options;
    options.mountPoints = {sandbox.root()};
    options.readers = c.readers;
    Platform::FanotifyEndpointSecurity source(options);
    std::shared_ptr<Platform::EndpointSecurityClient> client;
    const bool cached = c.cached;
    auto outcome = source.newClient([&client, cached](const Platform::ESMessagePtr& message) {
        client->respondFlagsResult(*message, 0xFFFFFFFFu, cached);
    });
    if (!outcome.client) {
        std::printf("no client: %s\n", outcome.message.c_str());
        return -1.0;
    }
    client = outcome.client;
    client->setInodeCachingEnabled(cached);
    client->subscribe({Platform::ESEventType::authOpen});
    if (markFirst) {
        measure(paths, paths.size());
    }
    const double median = report(c.name, measure(paths, count)).first;
    client->deleteClient();
    client.reset();
    return median;
}

// The antivirus program guarding the tmpfs with real-time protection switched on through the app
// peer. Every measured open is of a clean 16 KiB file opened for the first time, so each waits for
// a scan. The files are written before the program starts: our own writes would be scanned too.
int measureProgram(const TestSupport::FanotifySandbox& sandbox, std::size_t count)
{
    const std::size_t warmUp = 32;
    const std::size_t fresh = std::min<std::size_t>(count, 2000);
    std::vector<std::string> warmUpFiles;
    std::vector<std::string> freshFiles;
    std::uint64_t state = 0x2545F4914F6CDD1DULL;
    for (std::size_t i = 0; i < warmUp + fresh; ++i) {
        std::string content = std::string("clean file ").append(std::to_string(i)).append("\n");
        content.reserve(16 * 1024);
        while (content.size() < 16 * 1024) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            content.push_back(static_cast<char>('a' + (state >> 59)));
        }
        const auto path = sandbox.write(std::string("clean-").append(std::to_string(i)).append(".txt"), content).string();
        (i < warmUp ? warmUpFiles : freshFiles).push_back(path);
    }
    const auto probe = sandbox.write("probe-eicar.com", AVBench::kEicar).string();
    // The bare ignore mark over the very files the program's cached case opens, in the same order:
    // 2000 names looked up once a round cost more than one name opened again and again.
    report("open+close, no protection, the same files", measure(freshFiles, fresh));
    const double bareCached =
        measureBare(sandbox, BareCase{"open+close, cached ALLOW, the same files", true, 1}, freshFiles, fresh, true);
    if (bareCached < 0.0) {
        return 1;
    }

    AVBench::ProgramSandbox program;
    // The camera guard watches the sandbox too: the benchmark never guards the machine's /dev.
    if (const auto failure = program.startProgram({"--protect-mount", sandbox.root().string(), "--camera-device",
                                                  (sandbox.root() / "video*").string()}); !failure.empty()) {
        std::printf("cannot start the antivirus program: %s\n", failure.c_str());
        return 1;
    }
    // The peer stays connected while we measure; real-time protection only.
    program.startPeer({"setup", "features=1,0,0,0", "wait=900"});
    if (!program.waitForPeerLine("reply features ok", std::chrono::seconds(60))) {
        std::printf("real-time protection could not be switched on\npeer: %s\nprogram: %s\n", program.peerLog().c_str(),
                    program.programLog().c_str());
        return 1;
    }
    // The switch is answered before the client is in place: wait until the EICAR probe is refused.
    bool guarded = false;
    for (int attempt = 0; attempt < 200 && !guarded; ++attempt) {
        guarded = openInChild(probe) == EPERM;
        if (!guarded) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (!guarded) {
        std::printf("real-time protection did not engage (the EICAR probe opened)\nprogram: %s\n",
                    program.programLog().c_str());
        return 1;
    }
    measure(warmUpFiles, warmUpFiles.size());
    // The program's own CPU per open: comparable on a busy machine, where wall times are not.
    const std::uint64_t cpuBefore = cpuNanoseconds(program.programPid());
    const auto [median, p99] = report("open+close, program, uncached 16 KiB clean", measure(freshFiles, fresh));
    std::printf("%-44s %8.2f us per open\n", "  program CPU",
                static_cast<double>(cpuNanoseconds(program.programPid()) - cpuBefore) / 1000.0 / static_cast<double>(fresh));
    std::printf("%-44s p50 under 50 us (%s), p99 under 1 ms (%s)\n", "  targets", median < 50.0 ? "met" : "NOT met",
                p99 < 1000.0 ? "met" : "NOT met");
    // The same files again: the program's clean verdicts are ignore marks now.
    const double cachedVerdict = report("open+close, program, cached verdict", measure(freshFiles, fresh)).first;
    std::printf("%-44s %8.2fx the bare ignore mark on the same files (target 1.1x: %s)\n", "  cached verdict",
                cachedVerdict / bareCached, cachedVerdict <= 1.1 * bareCached ? "met" : "NOT met");
    const auto missing = std::count_if(freshFiles.begin(), freshFiles.end(),
                                       [](const std::string& path) { return access(path.c_str(), F_OK) != 0; });
    if (missing > 0) {
        std::printf("  note: %ld clean file(s) were taken away (quarantined?); the figures are suspect\n",
                    static_cast<long>(missing));
    }
    return 0;
}

// Runs a program (argv, no shell) to its end; its exit status, -1 when it could not run.
int runProgram(std::vector<std::string> argv)
{
    std::vector<char*> args;
    for (auto& argument : argv) {
        args.push_back(argument.data());
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    char* const envp[] = {nullptr};
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A tmpfs of the workload's own, larger than the sandbox, mounted at a fresh folder.
class WorkloadMount {
public:
    explicit WorkloadMount(const char* size)
    {
        char pattern[] = "/tmp/ov-onaccess-tree-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            return;
        }
        path_ = pattern;
        const std::string options = std::string("size=") + size + ",mode=0755";
        mounted_ = ::mount("ovbench-tree", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~WorkloadMount()
    {
        if (mounted_) {
            ::umount2(path_.c_str(), MNT_DETACH);
        }
        if (!path_.empty()) {
            ::rmdir(path_.c_str());
        }
    }
    WorkloadMount(const WorkloadMount&) = delete;
    WorkloadMount& operator=(const WorkloadMount&) = delete;
    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
};

// The generated tree: every file's path below the tree's top, and the archive holding it.
struct Tree {
    std::vector<std::string> files;
    std::uint64_t bytes = 0;
    std::filesystem::path archive;
};

// At least `count` files of mixed sizes (most of a few KiB, some up to 256 KiB, as a tree of sources
// and documentation has) in nested folders, packed with tar into `staging` (a file system nobody
// watches).
Tree makeTree(const std::filesystem::path& staging, std::size_t count)
{
    Tree tree;
    const auto top = staging / "tree";
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::string content;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string folder = "pkg" + std::to_string(i / 2000) + "/mod" + std::to_string(i / 200 % 10) + "/part" +
                                   std::to_string(i / 25 % 8);
        const std::string relative = folder + "/file" + std::to_string(i) + (i % 3 == 0 ? ".h" : i % 3 == 1 ? ".txt" : ".py");
        const auto roll = next() % 100;
        const std::uint64_t limit = roll < 70 ? 4096 : roll < 97 ? 32768 : 262144;
        const std::size_t size = static_cast<std::size_t>(1 + next() % limit);
        content.resize(size);
        for (std::size_t b = 0; b < size; ++b) {
            content[b] = static_cast<char>('a' + (next() >> 59));
        }
        std::filesystem::create_directories(top / folder);
        std::FILE* out = std::fopen((top / relative).c_str(), "wb");
        if (out == nullptr) {
            return {};
        }
        std::fwrite(content.data(), 1, content.size(), out);
        std::fclose(out);
        tree.files.push_back(relative);
        tree.bytes += size;
    }
    tree.archive = staging / "tree.tar";
    const int packed = runProgram({"/usr/bin/tar", "-cf", tree.archive.string(), "-C", top.string(), "."});
    std::error_code ignored;
    std::filesystem::remove_all(top, ignored);
    if (packed != 0) {
        return {};
    }
    return tree;
}

double secondsSince(const timespec& start)
{
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    return static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
}

struct WorkloadTimes {
    double unpack = -1;
    double read = -1;
};

// Unpacks the tree into `destination` with tar, then reads every file once from a child process;
// both timed. The tree is removed afterwards (untimed).
WorkloadTimes runWorkload(const Tree& tree, const std::filesystem::path& destination)
{
    WorkloadTimes times;
    std::filesystem::create_directories(destination);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (runProgram({"/usr/bin/tar", "-xf", tree.archive.string(), "-C", destination.string()}) != 0) {
        return times;
    }
    times.unpack = secondsSince(start);
    std::vector<std::string> paths;
    for (const auto& file : tree.files) {
        paths.push_back((destination / file).string());
    }
    std::vector<const char*> names;
    for (const auto& path : paths) {
        names.push_back(path.c_str());
    }
    std::vector<char> buffer(256 * 1024);
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t child = fork();
    if (child == 0) {
        close_range(3, ~0U, 0);
        for (const char* name : names) {
            const int fd = open(name, O_RDONLY);
            if (fd < 0) {
                _exit(1);
            }
            while (read(fd, buffer.data(), buffer.size()) > 0) {
            }
            close(fd);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        times.read = secondsSince(start);
    }
    std::error_code ignored;
    std::filesystem::remove_all(destination, ignored);
    return times;
}

void printWorkload(const char* name, const WorkloadTimes& times, const WorkloadTimes& bare, const WorkloadTimes& none)
{
    std::printf("%-44s unpack %7.3f s (%5.2fx bare, %5.2fx none)   first read %7.3f s (%5.2fx bare, %5.2fx none)\n", name,
                times.unpack, times.unpack / bare.unpack, times.unpack / none.unpack, times.read, times.read / bare.read,
                times.read / none.read);
}

// Unpacking a generated tree into the guarded mount and reading each file once: without protection,
// with the bare allow-every-open client and with the program, on the same tree. Several rounds of
// each, in turns; the medians are printed (the machine may be shared).
int measureWorkload(std::size_t count, int rounds)
{
    WorkloadMount staging("2g");
    WorkloadMount guarded("2g");
    if (!staging.mounted() || !guarded.mounted()) {
        std::printf("workload: cannot mount its tmpfs folders\n");
        return 1;
    }
    const Tree tree = makeTree(staging.path(), count);
    if (tree.files.empty()) {
        std::printf("workload: the tree could not be made\n");
        return 1;
    }
    std::printf("\nworkload: %zu files, %.1f MB in nested folders, unpacked with tar, then each read once\n",
                tree.files.size(), static_cast<double>(tree.bytes) / 1e6);
    const auto probe = guarded.path() / "probe-eicar.com";

    // In turns, round after round (the program started afresh each time, so its marks never ask
    // during the other cases): a busy spell of the machine then touches every case alike.
    std::vector<WorkloadTimes> none;
    std::vector<WorkloadTimes> bare;
    std::vector<WorkloadTimes> program;
    double cpu = 0;
    double bareCpu = 0;
    for (int round = 0; round < rounds; ++round) {
        // The program of the round before quarantined the probe.
        if (std::FILE* out = std::fopen(probe.c_str(), "wb"); out != nullptr) {
            std::fwrite(AVBench::kEicar.data(), 1, AVBench::kEicar.size(), out);
            std::fclose(out);
        }
        none.push_back(runWorkload(tree, guarded.path() / "none"));
        {
            Platform::FanotifyEndpointSecurityOptions options;
            options.mountPoints = {guarded.path()};
            options.readers = 8;
            Platform::FanotifyEndpointSecurity source(options);
            std::shared_ptr<Platform::EndpointSecurityClient> client;
            auto outcome = source.newClient([&client](const Platform::ESMessagePtr& message) {
                client->respondFlagsResult(*message, 0xFFFFFFFFu, false);
            });
            if (!outcome.client) {
                std::printf("no client: %s\n", outcome.message.c_str());
                return 1;
            }
            client = outcome.client;
            client->subscribe({Platform::ESEventType::authOpen});
            const std::uint64_t before = cpuNanoseconds(::getpid());
            bare.push_back(runWorkload(tree, guarded.path() / "bare"));
            bareCpu += static_cast<double>(cpuNanoseconds(::getpid()) - before) / 1e9;
            client->deleteClient();
            client.reset();
        }
        AVBench::ProgramSandbox sandbox;
        if (const auto failure = sandbox.startProgram({"--protect-mount", guarded.path().string(), "--camera-device",
                                                      (guarded.path() / "video*").string()}); !failure.empty()) {
            std::printf("cannot start the antivirus program: %s\n", failure.c_str());
            return 1;
        }
        sandbox.startPeer({"setup", "features=1,0,0,0", "wait=3600"});
        if (!sandbox.waitForPeerLine("reply features ok", std::chrono::seconds(60))) {
            std::printf("real-time protection could not be switched on\n");
            return 1;
        }
        bool guardedNow = false;
        for (int attempt = 0; attempt < 200 && !guardedNow; ++attempt) {
            guardedNow = openInChild(probe.string()) == EPERM;
            if (!guardedNow) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        if (!guardedNow) {
            std::printf("real-time protection did not engage (the EICAR probe opened)\n");
            return 1;
        }
        const std::uint64_t before = cpuNanoseconds(sandbox.programPid());
        program.push_back(runWorkload(tree, guarded.path() / "program"));
        cpu += static_cast<double>(cpuNanoseconds(sandbox.programPid()) - before) / 1e9;
    }
    const auto median = [](std::vector<WorkloadTimes> all) {
        WorkloadTimes result;
        std::vector<double> unpack;
        std::vector<double> read;
        for (const auto& t : all) {
            unpack.push_back(t.unpack);
            read.push_back(t.read);
        }
        std::sort(unpack.begin(), unpack.end());
        std::sort(read.begin(), read.end());
        result.unpack = unpack[unpack.size() / 2];
        result.read = read[read.size() / 2];
        return result;
    };
    const auto n = median(none);
    const auto b = median(bare);
    const auto p = median(program);
    printWorkload("workload, no protection", n, b, n);
    printWorkload("workload, allow-everything client", b, b, n);
    printWorkload("workload, program (real-time protection)", p, b, n);
    std::printf("%-44s medians of %d rounds in turns\n", "", rounds);
    std::printf("%-44s %8.2f s per round (unpack and read), the bare client's %.2f s\n", "  program CPU",
                cpu / rounds, bareCpu / rounds);
    std::printf("%-44s unpack <= 1.5x bare (%s), first read <= 1.5x bare (%s)\n", "  targets",
                p.unpack <= 1.5 * b.unpack ? "met" : "NOT met", p.read <= 1.5 * b.read ? "met" : "NOT met");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t count = argc > 1 ? static_cast<std::size_t>(std::strtoul(argv[1], nullptr, 10)) : 20000;
    if (!TestSupport::FanotifySandbox::available() || !Platform::FanotifyEndpointSecurity::available()) {
        std::printf("OnAccess_bench needs root and fanotify permission events\n");
        return 0;
    }
    TestSupport::FanotifySandbox sandbox;
    const auto file = sandbox.write("file.bin", std::string(16 * 1024, 'x'));

    report("open+close, no protection", measure({file.string()}, count));

    // The last: the program's own arrangement, each open answered on the reader that took it.
    for (const BareCase& c : {BareCase{"open+close, allow-everything client", false, 1},
                              BareCase{"open+close, cached ALLOW (ignore mark)", true, 1},
                              BareCase{"open+close, allow-everything, answered where read", false, 8}}) {
        if (measureBare(sandbox, c, {file.string()}, count, false) < 0.0) {
            return 1;
        }
    }
    if (const int failed = measureProgram(sandbox, count); failed != 0) {
        return failed;
    }
    // OnAccess_bench [opens] [workload files, default 42000; 0 leaves the workload out] [rounds, default 3]
    const std::size_t files = argc > 2 ? static_cast<std::size_t>(std::strtoul(argv[2], nullptr, 10)) : 42000;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    return files == 0 ? 0 : measureWorkload(files, rounds);
}
