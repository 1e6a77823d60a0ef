#pragma once
// The HTTP client session: requests go through the session's interceptor, then out on
// libcurl's multi interface, driven by one thread of the session's own that sleeps in
// curl_multi_poll and is woken by curl_multi_wakeup. Connections are kept alive between
// requests. Each answer is delivered once, on the queue the caller named.
//
// Rules every request follows: https only (redirects too, at most configuration's limit), peer
// and host verification always on, the path sent as it is (no dot-segment folding, so the host
// chosen from the path is the host the path goes to), bodies capped, an idle timeout (connect,
// then too little progress), and a path, method or header holding CR, LF or NUL refused before
// anything is sent. "Ignore caches" adds "Cache-Control: no-cache".
//
// Destroying the session fails every request it still has with an explicit cancellation and
// joins its thread.

#include "OrvantaApiSDK/HTTP/DataResponse.hpp"
#include "OrvantaApiSDK/HTTP/Interceptor.hpp"
#include "OrvantaApiSDK/HTTP/SessionConfiguration.hpp"
#include "OrvantaApiSDK/HTTP/SessionDelegate.hpp"
#include "OrvantaApiSDK/HTTP/URLRequest.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace OrvantaApiSDK::HTTP {

class CurlEngine;

class DataRequest {
public:
    using Completion = std::function<void(DataResponse)>;

    // Fails the request with an explicit cancellation, unless it has finished already.
    void cancel();
    bool isCancelled() const noexcept { return cancelled_.load(); }
    bool isFinished() const noexcept { return finished_.load(); }

    DataRequest(const DataRequest&) = delete;
    DataRequest& operator=(const DataRequest&) = delete;

private:
    friend class Session;
    friend class CurlEngine;

    DataRequest(std::uint64_t id, URLRequest request, Platform::DispatchQueue queue, Completion completion,
                std::weak_ptr<Session> session);

    // Delivers the response on the completion queue; only the first call does anything.
    bool finish(DataResponse response);

    const std::uint64_t id_;
    const URLRequest original_;
    const Platform::DispatchQueue queue_;
    Completion completion_;
    std::mutex completionMutex_;
    std::atomic<bool> finished_{false};
    std::atomic<bool> cancelled_{false};
    int retryCount_ = 0;  // on the session's queue only
    const std::weak_ptr<Session> session_;
};

class Session : public std::enable_shared_from_this<Session> {
public:
    using Completion = DataRequest::Completion;

    static std::shared_ptr<Session> make(SessionConfiguration configuration = SessionConfiguration::defaultConfiguration(),
                                         std::shared_ptr<SessionDelegate> delegate = nullptr,
                                         std::shared_ptr<RequestInterceptor> interceptor = nullptr);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Adapts and sends at once; `completion` runs once on `queue`.
    std::shared_ptr<DataRequest> request(URLRequest request, Platform::DispatchQueue queue, Completion completion);

    // Cancels every request the session has; finished ones are not affected.
    void cancelAllRequests();

    const SessionConfiguration& configuration() const noexcept { return configuration_; }
    const std::shared_ptr<RequestInterceptor>& interceptor() const noexcept { return interceptor_; }
    // The serial queue that runs adapters and retriers.
    const Platform::DispatchQueue& rootQueue() const noexcept { return rootQueue_; }

private:
    friend class DataRequest;

    Session(SessionConfiguration configuration, std::shared_ptr<SessionDelegate> delegate,
            std::shared_ptr<RequestInterceptor> interceptor);

    void start(const std::shared_ptr<DataRequest>& request);
    void send(const std::shared_ptr<DataRequest>& request, URLRequest adapted);
    void didComplete(const std::shared_ptr<DataRequest>& request, DataResponse response);
    void forget(const DataRequest& request);
    void cancelTransfer(std::uint64_t id);

    const SessionConfiguration configuration_;
    const std::shared_ptr<SessionDelegate> delegate_;
    const std::shared_ptr<RequestInterceptor> interceptor_;
    const Platform::DispatchQueue rootQueue_;

    std::mutex mutex_;
    std::unordered_map<std::uint64_t, std::weak_ptr<DataRequest>> live_;
    std::uint64_t nextId_ = 1;
    std::unique_ptr<CurlEngine> engine_;
};

} // namespace OrvantaApiSDK::HTTP
