#pragma once
// The models library's own direct-distribution build flag. It starts false; each program's
// start-up sets it (and the logging module's flag of the same name) before anything else runs.

#include <atomic>

namespace OVModels {

inline std::atomic<bool> kDIRECT{false};

} // namespace OVModels
