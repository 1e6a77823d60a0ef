#pragma once
// Lines about refused callers, at a bounded rate. A service writes at most one line per peer
// uid and reason in each window (a minute): a local user who connects in a loop can neither
// flood the root log nor roll a service's own log away. The refusals left out are counted: when
// the window ends, one more line (the last refusal's, with the count) says how many there were.
//
// The table of uids and reasons is bounded too (a user namespace can map many uids): once full,
// entries whose window has ended make room, and refusals of any further uid share one entry.
//
// Time and the window's end come from Platform::Clock (the line at a window's end is written on
// the clock's thread). Thread-safe; a log destroyed before its windows end writes nothing more.

#include "Platform/Dispatch/Clock.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace Platform::XPC {

class RefusalLog {
public:
    using Sink = std::function<void(const std::string& line)>;

    // Lines go to `sink`; to stderr when it is empty.
    explicit RefusalLog(Sink sink = nullptr, Clock::Duration window = std::chrono::minutes(1),
                        std::size_t maximumEntries = 1024);
    ~RefusalLog();
    RefusalLog(const RefusalLog&) = delete;
    RefusalLog& operator=(const RefusalLog&) = delete;

    // One refusal of a caller of `uid` for `reason` (a short fixed text, the kind of refusal);
    // `line` is what to write when it is written. True when a line was written now.
    bool report(uid_t uid, std::string_view reason, const std::string& line);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace Platform::XPC
