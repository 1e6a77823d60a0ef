// The queue, atomic and logger benchmarks beside their bare peers.

#include "SideBySide.hpp"

// The number in each row is the highest ratio that is not flagged. A ratio over it only marks the
// printed row; the exit status is 1 just for unrecognized arguments.
int main(int argc, char** argv)
{
    return SideBySide::run(argc, argv, "ours vs peer (real time per iteration)",
                           {
                               {"BM_AtomicModify", "BM_BareMutexIncrement", 1.5},
                               {"BM_AsyncQueue_PerItem", "BM_BareStrandPost_PerItem", 3.0},
                               {"BM_OVLogger_AdmittedLines", "BM_SpdlogAsync_AdmittedLines", 1.0},
                               {"BM_OVLogger_FilteredLine", "BM_Spdlog_FilteredLine", 1.2},
                           });
}
