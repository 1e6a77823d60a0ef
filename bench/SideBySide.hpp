#pragma once
// Runs every registered benchmark, then prints each of our figures beside its peer's with the
// ratio and the target, so one run shows both.

#include <functional>
#include <string>
#include <vector>

namespace SideBySide {

struct Pair {
    std::string ours; // a benchmark name, or the start of several that differ only in their suffix
    std::string peer; // the peer's name; the suffix of each of ours is appended
    double target;    // the ratio ours/peer we aim to stay under
};

// Returns main's exit status. `afterRun` runs once the benchmarks are done, before printing.
int run(int argc, char** argv, const std::string& title, const std::vector<Pair>& pairs,
        const std::function<void()>& afterRun = {});

} // namespace SideBySide
