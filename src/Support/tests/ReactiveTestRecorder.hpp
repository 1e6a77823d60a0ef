/*
 * Turns each event that reaches an observer into a short string and appends it to a log that the
 * test reads back. The recorder, its copies and its observers share that log, and its mutex guards
 * both the append and the read.
 */
#pragma once
// Records the events of a reactive stream as text, for the Reactive* tests.

#include "Support/Reactive/Event.hpp"
#include "Support/Reactive/Observer.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace ReactiveTest {

using namespace Support::Reactive;

struct TestError {
    int code = 0;
    bool operator==(const TestError&) const = default;
};

using Strings = std::vector<std::string>;

// Events as text: "v:1", "failed:7", "completed", "interrupted". Thread-safe.
template <typename V, typename E>
struct Recorder {
    struct Log {
        std::mutex mutex;
        Strings events;
    };
    std::shared_ptr<Log> log = std::make_shared<Log>();

    Observer<V, E> observer() const
    {
        // The lambda holds its own shared_ptr to the log, so events may still arrive after the
        // Recorder is gone.
        return Observer<V, E>([log = log](const Event<V, E>& e) {
            std::string text;
            switch (e.kind()) {
            case Event<V, E>::Kind::value: text = "v:" + describe(*e.valuePointer()); break;
            case Event<V, E>::Kind::failed:
                // Only TestError is known to have a code; if constexpr keeps this line from being
                // compiled for other error types.
                if constexpr (std::is_same_v<E, TestError>) {
                    text = "failed:" + std::to_string(e.errorPointer()->code);
                }
                break;
            case Event<V, E>::Kind::completed: text = "completed"; break;
            case Event<V, E>::Kind::interrupted: text = "interrupted"; break;
            }
            std::lock_guard lock(log->mutex);
            log->events.push_back(text);
        });
    }
    Strings operator*() const
    {
        // Returns a copy made under the lock, so later events do not change what a test is
        // comparing.
        std::lock_guard lock(log->mutex);
        return log->events;
    }
    static std::string describe(const std::string& s) { return s; }
    // Pairs nest: a pair of 1 and the pair ("a", 2) gives "(1,(a,2))".
    template <typename A, typename B>
    static std::string describe(const std::pair<A, B>& p)
    {
        return "(" + describe(p.first) + "," + describe(p.second) + ")";
    }
    template <typename T>
    static std::string describe(const T& v)
    {
        return std::to_string(v);
    }
};

} // namespace ReactiveTest
