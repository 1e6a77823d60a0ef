// Throughput of CLQ_hash_file_compute beside `openssl dgst -sha256` and `sha256sum` on the same
// file with the page cache warm, and the single-core limit of `openssl speed -evp sha256`.
// Usage: ClqHash_bench [file size in MiB, default 1024] [folder, default $TMPDIR or /tmp]

#include "clqhash.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Runs the work up to three times and keeps the fastest, since other load on the machine can only
// add time. The first failed run ends the measurement with -1, which rate() later passes on as -1.
double secondsOf(const std::function<bool()>& run, int repeats = 3)
{
    double best = 1e300;
    for (int i = 0; i < repeats; ++i) {
        const auto start = Clock::now();
        if (!run()) {
            return -1;
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// Only exit status 0 counts as success. The measured time includes starting a shell and the tool,
// a cost that the in-process hash does not pay.
bool runQuiet(const std::string& command)
{
    std::string quiet(command);
    quiet.append(" > /dev/null");
    return std::system(quiet.c_str()) == 0;
}

// Collects the command's standard output until fread returns 0. A pipe that cannot be opened gives
// an empty string, and the exit status is dropped, so callers judge by the text alone.
std::string outputOf(const std::string& command)
{
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            output.append(buffer, n);
        }
        pclose(pipe);
    }
    return output;
}

// Bytes per second of the largest block size in `openssl speed -evp sha256 -mr` output.
double opensslSpeedLimit()
{
    const auto output = outputOf("openssl speed -evp sha256 -seconds 2 -mr 2>/dev/null");
    const auto line = output.find("+F:");
    if (line == std::string::npos) {
        return -1;
    }
    // The fields of the line are split by colons, so the search runs backwards from the line's end
    // to the last one. A line "+F:1:sha256:100.0:900.0" gives 900.0. Without a newline, end is
    // npos and rfind starts from the end of the text.
    const auto end = output.find('\n', line);
    const auto last = output.rfind(':', end);
    return std::strtod(output.c_str() + last + 1, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t mebibytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path folder = argc > 2 ? argv[2] : (tmp != nullptr ? tmp : "/tmp");
    const auto path = folder / "clqhash-bench.bin";
    {
        // The inner scope closes the stream, which flushes the data before anything reads the
        // file.
        std::ofstream out(path, std::ios::binary);
        std::vector<char> chunk(1 << 20);
        std::mt19937_64 generator(42);
        for (auto& byte : chunk) {
            byte = static_cast<char>(generator());
        }
        for (std::size_t i = 0; i < mebibytes; ++i) {
            // Flips one bit at a new position for each mebibyte, so neighbouring chunks differ
            // without the cost of fresh random data.
            chunk[i % chunk.size()] ^= 1;
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
    }
    const double bytes = static_cast<double>(mebibytes) * (1 << 20);
    std::string quoted("'");
    // The quotes keep a folder name with spaces one word for the shell.
    quoted.append(path.string()).append("'");
    runQuiet("cat " + quoted); // warm the page cache

    const double ours = secondsOf([&] {
        char* digest = nullptr;
        const bool ok = CLQ_hash_file_compute(path.c_str(), &digest) == 0;
        CLQ_hash_free(&digest);
        return ok;
    });
    const double dgst = secondsOf([&] { return runQuiet("openssl dgst -sha256 " + quoted); });
    const double sum = secondsOf([&] { return runQuiet("sha256sum " + quoted); });
    const double limit = opensslSpeedLimit();
    std::filesystem::remove(path);

    // Rates use decimal megabytes while the size is in MiB: 1024 MiB in one second prints as
    // 1073.7.
    const auto rate = [&](double seconds) { return seconds > 0 ? bytes / seconds / 1e6 : -1; };
    std::printf("SHA-256 of a %zu MiB file, page cache warm, best of 3 (MB/s)\n", mebibytes);
    std::printf("%-34s %10.1f\n", "CLQ_hash_file_compute (ours)", rate(ours));
    std::printf("%-34s %10.1f   ours/peer %.2f (target >= 1.00)\n", "openssl dgst -sha256 (peer)", rate(dgst),
                rate(ours) / rate(dgst));
    std::printf("%-34s %10.1f   ours/peer %.2f\n", "sha256sum", rate(sum), rate(ours) / rate(sum));
    std::printf("%-34s %10.1f   ours/limit %.2f\n", "openssl speed -evp sha256 (limit)", limit / 1e6,
                rate(ours) / (limit / 1e6));
    return 0;
}
