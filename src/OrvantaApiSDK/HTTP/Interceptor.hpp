#pragma once
// Request adapters change a request before it goes out; retriers decide whether a failed
// request goes out again. An interceptor is both. The session applies one interceptor, built
// from lists of each: adapters in list order, each to the result of the one before.

#include "OrvantaApiSDK/HTTP/SessionError.hpp"
#include "OrvantaApiSDK/HTTP/URLRequest.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace OrvantaApiSDK::HTTP {

class Session;

// The adapted request, or the error that fails it.
using AdaptResult = std::variant<URLRequest, std::exception_ptr>;
using AdaptCompletion = std::function<void(AdaptResult)>;

class RequestAdapter {
public:
    virtual ~RequestAdapter() = default;
    // Calls `completion` exactly once, at once or later, from any thread.
    virtual void adapt(const URLRequest& request, Session& session, AdaptCompletion completion) = 0;
};

struct RetryResult {
    enum class Kind { doNotRetry, retry, retryWithDelay, doNotRetryWithError };
    Kind kind = Kind::doNotRetry;
    double delaySeconds = 0;
    std::exception_ptr error;

    static RetryResult doNotRetry() { return {}; }
    static RetryResult retry() { return {Kind::retry, 0, nullptr}; }
    static RetryResult retryWithDelay(double seconds) { return {Kind::retryWithDelay, seconds, nullptr}; }
    static RetryResult doNotRetryWithError(std::exception_ptr error) { return {Kind::doNotRetryWithError, 0, error}; }
};
using RetryCompletion = std::function<void(RetryResult)>;

class RequestRetrier {
public:
    virtual ~RequestRetrier() = default;
    // `retryCount`: how often this request went out again already. Calls `completion` once.
    virtual void retry(const URLRequest& request, Session& session, const SessionError& error, int retryCount,
                       RetryCompletion completion) = 0;
};

class RequestInterceptor : public RequestAdapter, public RequestRetrier {
public:
    // Both pass: the request unchanged, no retry.
    void adapt(const URLRequest& request, Session& session, AdaptCompletion completion) override;
    void retry(const URLRequest& request, Session& session, const SessionError& error, int retryCount,
               RetryCompletion completion) override;
};

// The composite: the adapters, then the interceptors, adapt; the retriers, then the
// interceptors, are asked in turn until one wants a retry or an error.
class Interceptor final : public RequestInterceptor {
public:
    Interceptor(std::vector<std::shared_ptr<RequestAdapter>> adapters,
                std::vector<std::shared_ptr<RequestRetrier>> retriers,
                std::vector<std::shared_ptr<RequestInterceptor>> interceptors);

    void adapt(const URLRequest& request, Session& session, AdaptCompletion completion) override;
    void retry(const URLRequest& request, Session& session, const SessionError& error, int retryCount,
               RetryCompletion completion) override;

    const std::vector<std::shared_ptr<RequestAdapter>>& adapters() const noexcept { return adapters_; }
    const std::vector<std::shared_ptr<RequestRetrier>>& retriers() const noexcept { return retriers_; }

private:
    std::vector<std::shared_ptr<RequestAdapter>> adapters_;
    std::vector<std::shared_ptr<RequestRetrier>> retriers_;
};

} // namespace OrvantaApiSDK::HTTP
