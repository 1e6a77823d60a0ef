#pragma once
// Request adapters of the client factory: the host adapter sets scheme and host by the prefix
// of the path; the user-agent adapter sets "User-Agent" from the caller's producer, asked once
// per request.

#include "OrvantaApiSDK/HTTP/Interceptor.hpp"
#include "OrvantaApiSDK/OTApiHostData.hpp"

#include <memory>
#include <stdexcept>
#include <string>

namespace OrvantaApiSDK {

class OTRequestHostAdaptorError : public std::runtime_error {
public:
    enum class Code { errorAdaptingURL };
    explicit OTRequestHostAdaptorError(Code code) : std::runtime_error("errorAdaptingURL"), code_(code) {}
    Code code() const noexcept { return code_; }

private:
    Code code_;
};

class OTRequestHostAdaptor final : public HTTP::RequestAdapter {
public:
    explicit OTRequestHostAdaptor(std::shared_ptr<OTApiHostData> apiHostData) : apiHostData(std::move(apiHostData)) {}

    void adapt(const HTTP::URLRequest& request, HTTP::Session& session, HTTP::AdaptCompletion completion) override;

    // The host a path goes to.
    std::string hostFor(const std::string& path) const;

    const std::shared_ptr<OTApiHostData> apiHostData;
};

class UserAgentFactoryProtocol {
public:
    virtual ~UserAgentFactoryProtocol() = default;
    virtual std::string makeUserAgent() = 0;
};

class OTCustomUserAgentAdaptor final : public HTTP::RequestAdapter {
public:
    explicit OTCustomUserAgentAdaptor(std::shared_ptr<UserAgentFactoryProtocol> userAgentFactory)
        : userAgentFactory(std::move(userAgentFactory))
    {
    }

    void adapt(const HTTP::URLRequest& request, HTTP::Session& session, HTTP::AdaptCompletion completion) override;

    const std::shared_ptr<UserAgentFactoryProtocol> userAgentFactory;
};

} // namespace OrvantaApiSDK
