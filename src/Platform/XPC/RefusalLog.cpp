#include "Platform/XPC/RefusalLog.hpp"

#include <cstdio>

namespace Platform::XPC {

namespace {

// The entry every uid shares once the table is full.
constexpr std::int64_t overflowUid = -1;

} // namespace

RefusalLog::RefusalLog(Sink sink, Clock::Duration window, std::size_t maximumEntries)
    : sink_(std::move(sink)), window_(window), maximumEntries_(maximumEntries < 1 ? 1 : maximumEntries)
{
    if (!sink_) {
        sink_ = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    }
}

bool RefusalLog::report(uid_t uid, std::string_view reason, const std::string& line)
{
    const auto now = Clock::current()->now();
    std::string written;
    {
        std::lock_guard lock(mutex_);
        Key key{static_cast<std::int64_t>(uid), std::string(reason)};
        auto found = entries_.find(key);
        if (found == entries_.end() && entries_.size() >= maximumEntries_) {
            std::erase_if(entries_, [&](const auto& entry) {
                return entry.first.first != overflowUid && now - entry.second.windowStart >= window_ && entry.second.leftOut == 0;
            });
            if (entries_.size() >= maximumEntries_) {
                key.first = overflowUid;
                found = entries_.find(key);
            }
        }
        if (found != entries_.end() && now - found->second.windowStart < window_) {
            ++found->second.leftOut;
            return false;
        }
        const bool overflow = key.first == overflowUid;
        std::uint64_t leftOut = 0;
        if (found == entries_.end()) {
            entries_.emplace(std::move(key), Entry{now, 0});
        } else {
            leftOut = found->second.leftOut;
            found->second = Entry{now, 0};
        }
        written = line;
        if (overflow) {
            written += " (callers of many uids are counted together)";
        }
        if (leftOut > 0) {
            written += " (" + std::to_string(leftOut) + " more like it left out since the last such line)";
        }
    }
    sink_(written);
    return true;
}

} // namespace Platform::XPC
