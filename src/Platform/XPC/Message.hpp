#pragma once
// What travels in a call: a method name, a JSON payload and any endpoints handed over with it;
// what comes back: an Outcome, a value or a Failure.

#include "Platform/XPC/Endpoint.hpp"
#include "Platform/XPC/PeerIdentity.hpp"
#include "Platform/XPC/XPCError.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform::XPC {

using Payload = nlohmann::json;

class Connection;

// The result of a call: a value (with the endpoints the reply carried) or a failure.
class Outcome {
public:
    static Outcome success(Payload value, std::vector<Endpoint> endpoints = {});
    static Outcome failure(Failure failure);

    bool ok() const noexcept { return !failure_; }
    // The value; XPCError with the failure when the call failed.
    const Payload& value() const;
    const std::vector<Endpoint>& endpoints() const noexcept { return endpoints_; }
    // The failure; std::logic_error for a successful outcome.
    const Failure& failure() const;

private:
    Outcome() = default;
    Payload value_;
    std::vector<Endpoint> endpoints_;
    std::optional<Failure> failure_;
};

using ReplyHandler = std::function<void(Outcome)>;

// An incoming call or one-way message as the handler sees it.
struct Request {
    std::string method;
    Payload arguments;
    std::vector<Endpoint> endpoints;
    // The identity of the connection's peer (from the socket, never from the message).
    PeerIdentity peer;
    // The connection that carried it.
    std::weak_ptr<Connection> connection;
};

// The answer to one call. Copies share one state: the first send() or fail() goes out, every
// later one is ignored and returns false. When the last copy is dropped without an answer, the
// caller gets a noReply failure instead of waiting for ever. Safe to use from any thread.
class Reply {
public:
    // A reply that goes nowhere (for one-way messages and tests); it still answers at most once.
    Reply();

    bool send(Payload result = nullptr, std::vector<Endpoint> endpoints = {}) const;
    bool fail(Failure failure) const;
    bool isAnswered() const noexcept;

    struct State;
    explicit Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

} // namespace Platform::XPC
