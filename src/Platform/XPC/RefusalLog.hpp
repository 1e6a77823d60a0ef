#pragma once
// Lines about refused callers, at a bounded rate. A service writes at most one line per peer
// uid and reason in each window (a minute): a local user who connects in a loop can neither
// flood the root log nor roll a service's own log away. The refusals left out are counted; the
// next line written for that uid and reason says how many there were.
//
// The table of uids and reasons is bounded too (a user namespace can map many uids): once full,
// entries whose window has ended make room, and refusals of any further uid share one entry.
//
// Time comes from Platform::Clock. Thread-safe.

#include "Platform/Dispatch/Clock.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace Platform::XPC {

class RefusalLog {
public:
    using Sink = std::function<void(const std::string& line)>;

    // Lines go to `sink`; to stderr when it is empty.
    explicit RefusalLog(Sink sink = nullptr, Clock::Duration window = std::chrono::minutes(1),
                        std::size_t maximumEntries = 1024);

    // One refusal of a caller of `uid` for `reason` (a short fixed text, the kind of refusal);
    // `line` is what to write when it is written. True when a line was written.
    bool report(uid_t uid, std::string_view reason, const std::string& line);

private:
    struct Entry {
        Clock::TimePoint windowStart;
        std::uint64_t leftOut = 0;
    };
    using Key = std::pair<std::int64_t, std::string>;

    Sink sink_;
    const Clock::Duration window_;
    const std::size_t maximumEntries_;
    std::mutex mutex_;
    std::map<Key, Entry> entries_;
};

} // namespace Platform::XPC
