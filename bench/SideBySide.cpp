/*
 * Runs the registered benchmarks through a console reporter that also keeps each successful run's
 * time under its name. Once they are done, those times are joined by name into a table of ours
 * against the peer's, so the table depends on the run having filled the reporter's map first.
 */
#include "SideBySide.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

namespace SideBySide {
namespace {

class Collecting : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& run : runs) {
            // Aggregate rows and failed runs stay out of the table but still reach the console
            // below. Repetitions share a name, so the last one's time is kept.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> times;
};

} // namespace

int run(int argc, char** argv, const std::string& title, const std::vector<Pair>& pairs,
        const std::function<void()>& afterRun)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    Collecting reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (afterRun) {
        afterRun();
    }

    std::printf("\n%-48s %14s %14s %8s %8s\n", title.c_str(), "ours", "peer", "ratio", "target");
    for (const auto& pair : pairs) {
        for (const auto& [name, ours] : reporter.times) {
            // A prefix test: with ours "BM_A" and peer "BM_B", the run "BM_A/8" is compared with
            // "BM_B/8".
            if (name.rfind(pair.ours, 0) != 0) {
                continue;
            }
            const std::string suffix = name.substr(pair.ours.size());
            const auto peer = reporter.times.find(pair.peer + suffix);
            // A missing peer drops the row, and a zero time would break the division.
            if (peer == reporter.times.end() || peer->second <= 0) {
                continue;
            }
            const double ratio = ours / peer->second;
            std::printf("%-48s %11.1f ns %11.1f ns %8.2f %7.1fx%s\n", name.c_str(), ours, peer->second, ratio,
                        pair.target, ratio <= pair.target ? "" : "  (over target)");
        }
    }
    return 0;
}

} // namespace SideBySide
