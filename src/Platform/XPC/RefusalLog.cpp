#include "Platform/XPC/RefusalLog.hpp"

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>

namespace Platform::XPC {

namespace {

// The entry every uid shares once the table is full.
constexpr std::int64_t overflowUid = -1;

using Key = std::pair<std::int64_t, std::string>;

std::string counted(const std::string& line, std::uint64_t leftOut)
{
    return line + " (" + std::to_string(leftOut) + " more like it left out in the last window)";
}

} // namespace

struct RefusalLog::State : std::enable_shared_from_this<State> {
    struct Entry {
        Clock::TimePoint windowStart;
        std::uint64_t leftOut = 0;
        // The last refusal left out, for the line at the window's end.
        std::string lastLine;
        std::uint64_t window = 0;
    };

    Sink sink;
    Clock::Duration window;
    std::size_t maximumEntries;
    std::shared_ptr<Clock> clock = Clock::current();
    std::mutex mutex;
    std::map<Key, Entry> entries;
    std::uint64_t windows = 0;
    // Held while the clock's thread writes a line: once the log is closed, none starts.
    std::mutex sinkMutex;
    bool closed = false;

    // At a window's end: the count of its refusals left out, and the entry goes, so the next
    // refusal is written at once.
    void windowEnded(const Key& key, std::uint64_t windowNumber)
    {
        std::string written;
        {
            std::lock_guard lock(mutex);
            const auto found = entries.find(key);
            if (found == entries.end() || found->second.window != windowNumber || found->second.leftOut == 0) {
                return;
            }
            written = counted(found->second.lastLine, found->second.leftOut);
            entries.erase(found);
        }
        std::lock_guard lock(sinkMutex);
        if (!closed) {
            sink(written);
        }
    }
};

RefusalLog::RefusalLog(Sink sink, Clock::Duration window, std::size_t maximumEntries) : state_(std::make_shared<State>())
{
    state_->sink = sink ? std::move(sink) : [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    state_->window = window;
    state_->maximumEntries = maximumEntries < 1 ? 1 : maximumEntries;
}

RefusalLog::~RefusalLog()
{
    // A window's end that fires later finds the state gone (or closed) and writes nothing.
    std::lock_guard lock(state_->sinkMutex);
    state_->closed = true;
}

bool RefusalLog::report(uid_t uid, std::string_view reason, const std::string& line)
{
    State& s = *state_;
    const auto now = s.clock->now();
    std::string written;
    {
        std::lock_guard lock(s.mutex);
        Key key{static_cast<std::int64_t>(uid), std::string(reason)};
        auto found = s.entries.find(key);
        if (found == s.entries.end() && s.entries.size() >= s.maximumEntries) {
            std::erase_if(s.entries, [&](const auto& entry) {
                return entry.first.first != overflowUid && now - entry.second.windowStart >= s.window
                       && entry.second.leftOut == 0;
            });
            if (s.entries.size() >= s.maximumEntries) {
                key.first = overflowUid;
                found = s.entries.find(key);
            }
        }
        const bool overflow = key.first == overflowUid;
        const std::string text = overflow ? line + " (callers of many uids are counted together)" : line;
        if (found != s.entries.end() && now - found->second.windowStart < s.window) {
            auto& entry = found->second;
            entry.lastLine = text;
            if (entry.leftOut++ == 0) {
                std::weak_ptr<State> weak = state_;
                const auto windowNumber = entry.window;
                s.clock->schedule(entry.windowStart + s.window, [weak, key, windowNumber] {
                    if (auto state = weak.lock()) {
                        state->windowEnded(key, windowNumber);
                    }
                });
            }
            return false;
        }
        // A window that ended before its timer was seen: its count goes with this line.
        const std::uint64_t leftOut = found == s.entries.end() ? 0 : found->second.leftOut;
        const State::Entry fresh{now, 0, {}, ++s.windows};
        if (found == s.entries.end()) {
            s.entries.emplace(std::move(key), fresh);
        } else {
            found->second = fresh;
        }
        written = leftOut > 0 ? counted(text, leftOut) : text;
    }
    s.sink(written);
    return true;
}

} // namespace Platform::XPC
