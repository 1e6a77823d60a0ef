#pragma once
// The transport core of the API client. Each request is prepared on the client's serial queue
// "OTBaseApiClient", sent through the HTTP session, and its promise settled on that queue with
// the raw body or an OTApiError. The record operations decode the body on the same queue.
//
// Outcomes: status 200-299 fulfils (an empty body only under 204, 205 or HEAD; otherwise no
// body); another status rejects with the error the body decodes to, or unknown(), with the
// HTTP status as statusCode; no connection rejects with noInternet(), a cancellation with
// cancelled(), anything else with unknown(). With useLogger false nothing is logged.

#include "OrvantaApiSDK/HTTP/Session.hpp"
#include "OrvantaApiSDK/OTApiError.hpp"
#include "OrvantaApiSDK/OTApiRequest.hpp"
#include "OrvantaApiSDK/OTLoggerProtocol.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"
#include "Support/Coding/Coding.hpp"
#include "Support/Promise/Promise.hpp"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace OrvantaApiSDK {

class OTBaseApiClient {
public:
    using Body = OTApiRequest::Body;

    OTBaseApiClient(std::shared_ptr<HTTP::Session> session, std::shared_ptr<OTLoggerProtocol> logger);
    virtual ~OTBaseApiClient() = default;
    OTBaseApiClient(const OTBaseApiClient&) = delete;
    OTBaseApiClient& operator=(const OTBaseApiClient&) = delete;

    // Cancels what the session has; requests still waiting on the client's queue go out later.
    virtual void cancelAllOperations();

    template <typename T, HTTP::URLRequestConvertible Source>
    Support::Promise<std::vector<T>> doRequestArray(Source endpoint, bool useLogger)
    {
        return decoded<std::vector<T>>(doRequestData(std::move(endpoint), useLogger));
    }

    template <typename T, HTTP::URLRequestConvertible Source>
    Support::Promise<T> doRequest(Source requestRouter, bool useLogger)
    {
        return decoded<T>(doRequestData(std::move(requestRouter), useLogger));
    }

    // T when the body decodes as T, else U; T is always tried first.
    template <typename T, typename U, HTTP::URLRequestConvertible Source>
    Support::Promise<std::pair<std::optional<T>, std::optional<U>>> doRequestPair(Source requestRouter, bool useLogger)
    {
        using Pair = std::pair<std::optional<T>, std::optional<U>>;
        return doRequestData(std::move(requestRouter), useLogger)
            .map(queue_, [](const Body& body) -> Pair {
                if (!body) {
                    throw mapError(std::nullopt, std::nullopt);
                }
                const std::string text = textOf(*body);
                try {
                    return Pair(Support::Coding::decode<T>(text), std::nullopt);
                } catch (...) {
                }
                try {
                    return Pair(std::nullopt, Support::Coding::decode<U>(text));
                } catch (...) {
                }
                throw mapError(body, std::nullopt);
            });
    }

    template <HTTP::URLRequestConvertible Source>
    Support::Promise<Body> doRequestData(Source requestRouter, bool useLogger)
    {
        auto request = createRequest(std::move(requestRouter));
        executeRequest(request, useLogger);
        return request->pendingPromise.promise;
    }

    template <HTTP::URLRequestConvertible Source>
    Support::Promise<void> doRequestVoid(Source requestRouter, bool useLogger)
    {
        return doRequestData(std::move(requestRouter), useLogger).asVoid();
    }

    template <HTTP::URLRequestConvertible Source>
    std::shared_ptr<OTApiRequest> createRequest(Source source)
    {
        auto [promise, resolver] = Support::Promise<Body>::pending();
        return std::make_shared<OTApiRequest>(OTApiRequest::PendingPromise{promise, resolver}, std::move(source));
    }

    // Queues the preparation and sending of one request; returns at once.
    virtual void executeRequest(std::shared_ptr<OTApiRequest> request, bool useLogger);

    const std::shared_ptr<HTTP::Session>& session() const noexcept { return state_->session; }
    const std::shared_ptr<OTLoggerProtocol>& logger() const noexcept { return state_->logger; }
    const Platform::DispatchQueue& queue() const noexcept { return queue_; }

    // The error an answer body maps to: the OTApiError it decodes to (holding the body as data
    // when it carried none), else one holding only the status code and the body, else unknown().
    static OTApiError mapError(const std::optional<Bytes>& body, std::optional<std::int64_t> statusCode);

private:
    // What answer handling needs; in-flight requests keep it alive.
    struct State {
        std::shared_ptr<HTTP::Session> session;
        std::shared_ptr<OTLoggerProtocol> logger;
        Platform::DispatchQueue queue;
    };

    static void handleResponse(const std::shared_ptr<State>& state, HTTP::DataResponse response,
                               const std::shared_ptr<OTApiRequest>& request,
                               const std::optional<HTTP::URLRequest>& built, bool useLogger);
    static void handleMissingUrlResponse(const std::shared_ptr<OTApiRequest>& request,
                                         const std::shared_ptr<const HTTP::SessionError>& error);

    template <typename T>
    Support::Promise<T> decoded(Support::Promise<Body> raw)
    {
        return raw.map(queue_, [](const Body& body) -> T {
            if (!body) {
                throw mapError(std::nullopt, std::nullopt);
            }
            try {
                return Support::Coding::decode<T>(textOf(*body));
            } catch (...) {
            }
            throw mapError(body, std::nullopt);
        });
    }

    Platform::DispatchQueue queue_;
    std::shared_ptr<State> state_;
};

} // namespace OrvantaApiSDK
