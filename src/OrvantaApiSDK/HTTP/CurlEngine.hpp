#pragma once
// The session's libcurl side (internal): one multi handle and the one thread that drives it.
// Easy handles are made, used and cleaned up on that thread only.

#include "OrvantaApiSDK/HTTP/DataResponse.hpp"
#include "OrvantaApiSDK/HTTP/SessionConfiguration.hpp"
#include "OrvantaApiSDK/HTTP/SessionDelegate.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace OrvantaApiSDK::HTTP {

class DataRequest;

// What one transfer sends; checked by the session before it gets here.
struct TransferSpec {
    std::shared_ptr<DataRequest> request;
    URLRequest sent;
    std::string url;
    std::optional<ClientIdentity> identity;
};

class CurlEngine {
public:
    // Called on the engine's thread when a transfer ends; must not block.
    using Done = std::function<void(std::shared_ptr<DataRequest>, DataResponse)>;

    CurlEngine(const SessionConfiguration& configuration, Done done);
    // Stops and joins the thread; transfers still running end without a call to `done`.
    ~CurlEngine();
    CurlEngine(const CurlEngine&) = delete;
    CurlEngine& operator=(const CurlEngine&) = delete;

    void add(TransferSpec spec);
    // Drops the transfer of that request, without a call to `done`.
    void cancel(std::uint64_t requestId);

private:
    struct Transfer;
    void run();
    void start(TransferSpec spec);
    void finish(Transfer& transfer, int code);

    const SessionConfiguration configuration_;
    const Done done_;
    void* multi_ = nullptr;

    std::mutex mutex_;
    std::vector<TransferSpec> toAdd_;
    std::vector<std::uint64_t> toCancel_;
    bool stopping_ = false;

    std::vector<std::unique_ptr<Transfer>> transfers_;  // engine thread only
    std::thread thread_;
};

// The URL-loading code of a libcurl result (a CURLcode); `hasDefaultRoute` is asked only for
// connect and name-lookup failures.
URLErrorCode urlErrorCodeFor(int curlCode, const std::function<bool()>& hasDefaultRoute);

} // namespace OrvantaApiSDK::HTTP
