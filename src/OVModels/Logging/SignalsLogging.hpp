#pragma once
// Tracing operators for signals and producers. Each returns a stream that delivers exactly the
// events of its receiver, unchanged and in order; logging is a side effect on the delivering
// thread.
//
// logEvents and its three shorthands write the selected lifecycle events of a stream to a
// logger, one "[identifier] event" line each, at the given level or at the event's own level.
// log(...) records values and failures in the process's diagnostic log (DiagLog::shared() of
// the moment of the event) under a flag.

#include "OVLog/DiagLog.hpp"
#include "OVLog/DiagLogTypes.hpp"
#include "OVLog/DiagValue.hpp"
#include "OVLog/LogLevel.hpp"
#include "OVLog/OVLogger.hpp"
#include "OVModels/Logging/ErrorBridging.hpp"
#include "Support/Reactive/EventHooks.hpp"
#include "Support/Reactive/EventLogging.hpp"
#include "Support/Reactive/Signal.hpp"
#include "Support/Reactive/SignalProducer.hpp"

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace OVModels {

namespace SignalsLoggingDetail {

template <typename S>
struct IsStream : std::false_type {};
template <typename V, typename E>
struct IsStream<Support::Reactive::Signal<V, E>> : std::true_type {};
template <typename V, typename E>
struct IsStream<Support::Reactive::SignalProducer<V, E>> : std::true_type {};

// The event logger that hands each event to logReactiveEvent with `logger` and `level`.
// std::invalid_argument for a null logger, so the fault shows where the operator is applied.
Support::Reactive::EventLogger eventLogger(std::shared_ptr<const OVLog::OVLogger> logger,
                                           std::optional<OVLog::LogLevel> level);

// One diagnostic entry, with this file's own call site.
void record(const std::string& message, OVLog::DiagLogFlag flag, std::optional<OVLog::DiagValue> value,
            const std::optional<OVLog::DiagError>& error);

template <typename V>
OVLog::DiagValue diagValue(const V& value)
{
    if constexpr (std::is_constructible_v<OVLog::DiagValue, const V&>) {
        return OVLog::DiagValue(value);
    } else {
        return OVLog::DiagValue(OVLog::describing(value));
    }
}

} // namespace SignalsLoggingDetail

template <typename S>
concept ReactiveStream = SignalsLoggingDetail::IsStream<S>::value;

// For signals the starting and started kinds never occur. The call site defaults to the caller's.
template <ReactiveStream S>
S logEvents(const S& stream, std::string identifier, Support::Reactive::LoggingEvents events,
            std::shared_ptr<const OVLog::OVLogger> logger, std::optional<OVLog::LogLevel> level = std::nullopt,
            std::string fileName = __builtin_FILE(), std::string functionName = __builtin_FUNCTION(),
            long lineNumber = __builtin_LINE())
{
    return stream.logEvents(std::move(identifier), events, SignalsLoggingDetail::eventLogger(std::move(logger), level),
                            std::move(fileName), std::move(functionName), static_cast<int>(lineNumber));
}

template <ReactiveStream S>
S logErrors(const S& stream, std::string identifier, std::shared_ptr<const OVLog::OVLogger> logger, OVLog::LogLevel level,
            std::string fileName = __builtin_FILE(), std::string functionName = __builtin_FUNCTION(),
            long lineNumber = __builtin_LINE())
{
    return logEvents(stream, std::move(identifier), {Support::Reactive::LoggingEvent::failed}, std::move(logger), level,
                     std::move(fileName), std::move(functionName), lineNumber);
}

template <ReactiveStream S>
S logValues(const S& stream, std::string identifier, std::shared_ptr<const OVLog::OVLogger> logger, OVLog::LogLevel level,
            std::string fileName = __builtin_FILE(), std::string functionName = __builtin_FUNCTION(),
            long lineNumber = __builtin_LINE())
{
    return logEvents(stream, std::move(identifier), {Support::Reactive::LoggingEvent::value}, std::move(logger), level,
                     std::move(fileName), std::move(functionName), lineNumber);
}

template <ReactiveStream S>
S logResults(const S& stream, std::string identifier, std::shared_ptr<const OVLog::OVLogger> logger,
             std::optional<OVLog::LogLevel> level = std::nullopt, std::string fileName = __builtin_FILE(),
             std::string functionName = __builtin_FUNCTION(), long lineNumber = __builtin_LINE())
{
    return logEvents(stream, std::move(identifier),
                     {Support::Reactive::LoggingEvent::value, Support::Reactive::LoggingEvent::failed}, std::move(logger),
                     level, std::move(fileName), std::move(functionName), lineNumber);
}

// A value is recorded under `success` with `successValue`, else with the value itself; a
// failure under `failure` with `failureValue` and the failure as the platform's error object
// (see ErrorBridging.hpp). Without its flag an event is not recorded; other events never are.
template <ReactiveStream S>
S log(const S& stream, std::string message, std::optional<OVLog::DiagLogFlag> success = std::nullopt,
      std::optional<OVLog::DiagLogFlag> failure = std::nullopt, std::optional<OVLog::DiagValue> successValue = std::nullopt,
      std::optional<OVLog::DiagValue> failureValue = std::nullopt)
{
    using V = typename S::Value;
    using E = typename S::Error;
    Support::Reactive::EventHooks<V, E> hooks;
    if (success) {
        hooks.value = [message, flag = *success, successValue](const V& value) {
            SignalsLoggingDetail::record(message, flag, successValue ? *successValue : SignalsLoggingDetail::diagValue(value),
                                         std::nullopt);
        };
    }
    if constexpr (!std::is_same_v<E, Support::Reactive::NoError>) {
        if (failure) {
            hooks.failed = [message, flag = *failure, failureValue](const E& error) {
                const auto bridged = bridgedError(error);
                SignalsLoggingDetail::record(message, flag, failureValue,
                                             OVLog::DiagError(bridged.code(), bridged.localizedDescription()));
            };
        }
    }
    return stream.on(std::move(hooks));
}

} // namespace OVModels
