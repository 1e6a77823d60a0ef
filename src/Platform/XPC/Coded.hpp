#pragma once
// Typed calls over a connection with Support::Coding: arguments and results are decoded
// strictly (every key and type checked). For modules that link Support; Platform itself
// only sees JSON.
//
//   XPC::Coded::onCall<ScanRequest, ScanReply>(interface, "scan",
//       [](const Request& request, ScanRequest args, XPC::Coded::TypedReply<ScanReply> reply) { ... });
//   XPC::Coded::call<ScanReply>(connection, "scan", ScanRequest{...}, [](XPC::Coded::Result<ScanReply> r) { ... });
//
// Arguments that do not decode are refused with badPayload (the handler is not run); a result
// that does not decode fails the call with badReply.

#include "Platform/XPC/Connection.hpp"
#include "Platform/XPC/ExportedInterface.hpp"
#include "Support/Coding/Coding.hpp"
#include "Support/Coding/JSON.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace Platform::XPC::Coded {

namespace detail {

inline std::string describe(const Support::Coding::DecodingError& error)
{
    std::string text = error.what();
    const std::string path = error.codingPath().description();
    if (!path.empty()) {
        text += " (at " + path + ")";
    }
    return text;
}

} // namespace detail

// Decodes a payload strictly; PayloadError (with the coding path) when it does not fit.
template <class T>
T decodePayload(const Payload& payload)
{
    try {
        return Support::Coding::decodeValue<T>(payload);
    } catch (const Support::Coding::DecodingError& error) {
        throw PayloadError(detail::describe(error));
    }
}

template <class T>
Payload encodePayload(const T& value)
{
    return Support::Coding::encodeValue(value);
}

// A reply that takes a typed result.
template <class R>
class TypedReply {
public:
    explicit TypedReply(Reply reply) : reply_(std::move(reply)) {}
    bool send(const R& result, std::vector<Endpoint> endpoints = {}) const
    {
        return reply_.send(encodePayload(result), std::move(endpoints));
    }
    bool fail(Failure failure) const { return reply_.fail(std::move(failure)); }
    const Reply& untyped() const noexcept { return reply_; }

private:
    Reply reply_;
};

template <class A, class R, class F>
void onCall(ExportedInterface& interface, const std::string& method, F handler)
{
    interface.onCall(method, [handler = std::move(handler)](const Request& request, Reply reply) {
        A arguments = decodePayload<A>(request.arguments);
        handler(request, std::move(arguments), TypedReply<R>(std::move(reply)));
    });
}

template <class A, class F>
void onMessage(ExportedInterface& interface, const std::string& method, F handler)
{
    interface.onMessage(method, [handler = std::move(handler)](const Request& request) {
        A arguments = decodePayload<A>(request.arguments);
        handler(request, std::move(arguments));
    });
}

// A typed outcome: the value or the failure.
template <class R>
using Result = std::variant<R, Failure>;

template <class R, class A>
void call(Connection& connection, const std::string& method, const A& arguments,
          std::function<void(Result<R>)> handler, CallOptions options = {})
{
    connection.call(
        method, encodePayload(arguments),
        [handler = std::move(handler)](Outcome outcome) {
            if (!outcome.ok()) {
                handler(Result<R>(outcome.failure()));
                return;
            }
            try {
                handler(Result<R>(Support::Coding::decodeValue<R>(outcome.value())));
            } catch (const Support::Coding::DecodingError& error) {
                handler(Result<R>(Failure::of(ErrorCode::badReply, detail::describe(error))));
            }
        },
        std::move(options));
}

} // namespace Platform::XPC::Coded
