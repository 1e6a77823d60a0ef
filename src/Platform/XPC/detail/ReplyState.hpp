#pragma once
// The shared state behind the copies of one Reply: whether it was answered and where the
// answer goes. Dropping the last copy unanswered answers noReply.

#include "Platform/XPC/Message.hpp"

#include <atomic>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace Platform::XPC {

struct Reply::State {
    // Gets the result (error empty) or the failure, once.
    using Sink = std::function<void(std::optional<Failure> error, Payload result, std::vector<Endpoint> endpoints)>;

    explicit State(Sink sink) : sink(std::move(sink)) {}
    ~State()
    {
        if (!answered.exchange(true) && sink) {
            sink(Failure::of(ErrorCode::noReply, "the receiver dropped the call without replying"), nullptr, {});
        }
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    std::atomic<bool> answered{false};
    Sink sink;
};

} // namespace Platform::XPC
