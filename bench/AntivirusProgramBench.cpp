// The antivirus program's resident memory (VmRSS): at start, idle after setup, and at its peak during
// each of five consecutive on-demand scans of one generated tree driven through the app peer, the
// later scans' peaks beside the first's (target: within 1.2x) and the idle figure beside its target
// (under 30 MB). The peak is sampled every few milliseconds; the kernel's high-water mark (VmHWM) is
// printed too. Run as root: AntivirusProgram_bench [files in the tree, default 100000] [scans, default 5].

#include "bench/AntivirusProgramHarness.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Clean files of 1 to 32 KiB in folders of a hundred, each with content of its own, and the EICAR file.
void makeTree(const AVBench::fs::path& folder, std::size_t count)
{
    // A fixed seed gives the same tree on every run with the same count, so figures can be
    // compared.
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (std::size_t i = 0; i < count; ++i) {
        const auto directory = folder / std::string("d").append(std::to_string(i / 100));
        AVBench::fs::create_directories(directory);
        // 7 and 32 share no factor, so any 32 consecutive files cover all the sizes from 1 to 32
        // KiB once. File 0 gets 1 KiB; file 5 gets 35 % 32 = 3, so 4 KiB.
        const std::size_t size = 1024 * (1 + (i * 7) % 32);
        std::string content = std::string("file ").append(std::to_string(i)).append("\n");
        content.reserve(size);
        while (content.size() < size) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            // The top five bits, the best mixed of this kind of generator, give 0 to 31, so the
            // bytes run from 'a' up to 0x80, past 'z'.
            content.push_back(static_cast<char>('a' + (state >> 59)));
            // The newline always fills the last place of a 64-byte line. As each size is a
            // multiple of 1024, the content ends exactly on it and never one byte over.
            if (content.size() % 64 == 63) {
                content.push_back('\n');
            }
        }
        std::ofstream(directory / std::string("f").append(std::to_string(i)).append(".txt"), std::ios::binary) << content;
    }
    std::ofstream(folder / "eicar.com", std::ios::binary) << AVBench::kEicar;
}

// The scanned count in the peer's "reply status ... scannedFiles N" line.
std::size_t statusCount(const std::string& line)
{
    const auto at = line.find("scannedFiles ");
    // 13 is the length of "scannedFiles "; strtoul stops at the first character that is not a
    // digit. A line without the field counts as 0.
    return at == std::string::npos ? 0 : std::strtoul(line.c_str() + at + 13, nullptr, 10);
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    // At least one scan is run: an argument of 0, or one that is not a number, becomes 1.
    const std::size_t scans = std::max<std::size_t>(1, argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 5);
    if (::geteuid() != 0) {
        std::printf("AntivirusProgram_bench needs root (the program runs as the system's antivirus daemon)\n");
        // Without root this counts as skipped, not failed, hence the exit status 0.
        return 0;
    }
    try {
        // Its destructor stops the peer and the program and removes the root, tree included, on
        // every way out of this block, exceptions too.
        AVBench::ProgramSandbox sandbox;
        const auto tree = sandbox.root() / "scan-me";
        makeTree(tree, count);

        if (const auto failure = sandbox.startProgram(); !failure.empty()) {
            std::printf("cannot start the antivirus program: %s\n", failure.c_str());
            return 1;
        }
        const pid_t program = sandbox.programPid();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const long atStart = AVBench::statusKiB(program, "VmRSS").value_or(0);

        // One connection: set up, stay idle for three seconds, scan the tree again and again, list
        // the quarantine.
        std::vector<std::string> steps{"setup", "wait=3"};
        // Each scan is followed by a status request, so the count kept at the end belongs to the
        // last scan.
        for (std::size_t i = 0; i < scans; ++i) {
            steps.push_back("scan=" + tree.string());
            steps.push_back("status");
        }
        steps.push_back("quarantine");
        sandbox.startPeer(steps);
        std::optional<Clock::time_point> setUp;
        std::optional<Clock::time_point> scanStarted;
        std::optional<Clock::time_point> scanFinished;
        std::vector<double> seconds;
        std::vector<long> peaks;
        bool scanning = false;
        long idle = 0;
        std::size_t scanned = 0;
        std::size_t findings = 0;
        std::size_t samples = 0;
        bool setupFailed = false;
        std::optional<int> peerStatus;
        // Each pass reads the peer's new lines first, then takes one memory sample, so an event
        // decides how the sample of its own pass is used. Event times are only as fine as the
        // polling, about 5 ms.
        while (!(peerStatus = sandbox.peerExited())) {
            const auto now = Clock::now();
            for (const auto& line : sandbox.newPeerLines()) {
                if (line.rfind("reply setup ok", 0) == 0) {
                    setUp = now;
                } else if (line.rfind("reply setup error", 0) == 0) {
                    setupFailed = true;
                } else if (line.rfind("reply scan ok", 0) == 0) {
                    scanStarted = now;
                    scanning = true;
                    // Opens a new slot that the samples below raise until the scan finishes. If
                    // start and finish arrive in the same pass, no sample is taken and the slot
                    // stays 0.
                    peaks.push_back(0);
                } else if (line.rfind("callback scanDidFinishFor", 0) == 0) {
                    scanFinished = now;
                    scanning = false;
                    if (scanStarted) {
                        seconds.push_back(std::chrono::duration<double>(now - *scanStarted).count());
                    }
                } else if (line.rfind("reply status ", 0) == 0) {
                    scanned = statusCount(line);
                } else if (line.rfind("finding ", 0) == 0) {
                    ++findings;
                }
            }
            const auto rss = AVBench::statusKiB(program, "VmRSS");
            // A program that has died but has not been reaped still has a status file, though
            // without VmRSS, so this catches it too. `peerStatus` is then still empty, and the
            // check after the loop reports a failure.
            if (!rss) {
                break;
            }
            // Idle: two seconds into the wait that follows the setup.
            if (setUp && idle == 0 && now >= *setUp + std::chrono::seconds(2)) {
                idle = *rss;
            }
            if (scanning && !peaks.empty()) {
                peaks.back() = std::max(peaks.back(), *rss);
                ++samples;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Read while the program is still running. The kernel's mark covers its whole life, so it
        // also catches spikes that fall between two samples.
        const long highWater = AVBench::statusKiB(program, "VmHWM").value_or(0);
        // Picks up lines the peer wrote between the last read and its exit, such as the replies to
        // its closing steps.
        for (const auto& line : sandbox.newPeerLines()) {
            if (line.rfind("reply status ", 0) == 0) {
                scanned = statusCount(line);
            } else if (line.rfind("finding ", 0) == 0) {
                ++findings;
            }
        }
        if (setupFailed || !setUp || idle == 0 || !peerStatus || *peerStatus != 0) {
            std::printf("the run through the app peer failed (peer status %d)\npeer: %s\nprogram: %s\n",
                        peerStatus.value_or(-1), sandbox.peerLog().c_str(), sandbox.programLog().c_str());
            return 1;
        }

        std::printf("antivirus program resident memory (VmRSS), %zu scans of a tree of %zu files + EICAR\n", scans,
                    count);
        std::printf("  %-40s %8.1f MiB\n", "at start, before setup", AVBench::mebibytes(atStart));
        std::printf("  %-40s %8.1f MiB   target: under 30 MB (%s)\n", "idle after setup", AVBench::mebibytes(idle),
                    AVBench::mebibytes(idle) * 1.048576 < 30.0 ? "met" : "NOT met");
        if (peaks.empty()) {
            std::printf("  no scan was measured\n");
            return 1;
        }
        long later = 0;
        for (std::size_t i = 0; i < peaks.size(); ++i) {
            char label[64];
            std::snprintf(label, sizeof label, "peak during scan %zu (sampled)", i + 1);
            std::printf("  %-40s %8.1f MiB   %6.1f s\n", label, AVBench::mebibytes(peaks[i]),
                        i < seconds.size() ? seconds[i] : 0.0);
            if (i > 0) {
                later = std::max(later, peaks[i]);
            }
        }
        if (peaks.size() > 1) {
            // With a first peak of 100 MiB and a later highest of 115, the ratio is 1.15 and
            // within the target. The test on the first peak avoids dividing by zero.
            const double ratio = peaks.front() > 0 ? double(later) / double(peaks.front()) : 0.0;
            std::printf("  %-40s %8.1f MiB   %.2fx the first; target: within 1.2x (%s)\n", "highest peak of scans 2 on",
                        AVBench::mebibytes(later), ratio, ratio <= 1.2 ? "met" : "NOT met");
        }
        std::printf("  %-40s %8.1f MiB   (%zu samples)\n", "high-water mark (VmHWM) after the scans",
                    AVBench::mebibytes(highWater), samples);
        std::printf("  last scan: %zu files scanned, %zu finding(s) in all\n", scanned, findings);
        // A missed target is only printed; 0 means that the measurement ran to its end.
        return 0;
    } catch (const std::exception& error) {
        std::printf("AntivirusProgram_bench: %s\n", error.what());
        return 1;
    }
}
