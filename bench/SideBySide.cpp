// Runs every benchmark, then prints each of our figures beside its peer's with the ratio.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Pair {
    const char* ours;
    const char* peer;
    double target; // the ratio ours/peer we aim to stay under
};

// Ours first, then the peer it is measured against.
const std::vector<Pair> pairs = {
    {"BM_AtomicModify", "BM_BareMutexIncrement", 1.5},
    {"BM_AsyncQueue_PerItem", "BM_BareStrandPost_PerItem", 3.0},
    {"BM_OVLogger_AdmittedLines", "BM_SpdlogAsync_AdmittedLines", 1.0},
    {"BM_OVLogger_FilteredLine", "BM_Spdlog_FilteredLine", 1.2},
};

class Collecting : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Collecting reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%-44s %14s %14s %8s %8s\n", "ours vs peer (real time per iteration)", "ours", "peer", "ratio", "target");
    for (const auto& pair : pairs) {
        for (const auto& [name, ours] : reporter.times) {
            if (name.rfind(pair.ours, 0) != 0) {
                continue;
            }
            const std::string suffix = name.substr(std::string(pair.ours).size());
            auto peer = reporter.times.find(pair.peer + suffix);
            if (peer == reporter.times.end() || peer->second <= 0) {
                continue;
            }
            const double ratio = ours / peer->second;
            std::printf("%-44s %11.1f ns %11.1f ns %8.2f %7.1fx%s\n", (pair.ours + suffix).c_str(), ours, peer->second, ratio,
                        pair.target, ratio <= pair.target ? "" : "  (over target)");
        }
    }
    return 0;
}
