/*
 * Sets up what a client test needs and keeps hold of the parts, so a test can change or inspect
 * them while a client is using them. The certificates are created once per suite, while the
 * server, logger, user agent and host data are new for each test. Settings come from
 * configuration() and go into makeClient(), which passes the shared parts to the factory. A failed
 * request is then unpacked with rejection().
 */
#pragma once
// A client made by the factory, talking to the local HTTPS server through CONNECT_TO, with a
// logger that records its lines.

#include "OrvantaApiSDK/OTApiClientFactory.hpp"
#include "OrvantaApiSDK/tests/LocalHttpsServer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ApiTestSupport {

class RecordingLogger : public OrvantaApiSDK::OTLoggerProtocol {
public:
    void log(const std::string& message, const std::string&, const std::string& function, int) override
    {
        // One lock covers both pushes, so entries with the same index in the two lists belong to
        // the same call.
        std::lock_guard lock(mutex_);
        lines_.push_back(message);
        functions_.push_back(function);
    }
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(mutex_);
        // Returns a copy made under the lock, so the test can walk it while logging goes on.
        return lines_;
    }
    std::vector<std::string> functions() const
    {
        std::lock_guard lock(mutex_);
        return functions_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> functions_;
};

// The value is read on each makeUserAgent() call, under the same lock as set(), so a test can
// change it between requests of one client.
class FixedUserAgent : public OrvantaApiSDK::UserAgentFactoryProtocol {
public:
    explicit FixedUserAgent(std::string value) : value_(std::move(value)) {}
    std::string makeUserAgent() override
    {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(std::string value)
    {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    std::mutex mutex_;
    std::string value_;
};

// The rejection of a settled promise as OTApiError; fails the test when it was fulfilled or
// rejected with something else.
template <typename T>
std::optional<OrvantaApiSDK::OTApiError> rejection(const Support::Promise<T>& promise)
{
    // wait() throws the rejection; getting past this block therefore means the promise was
    // fulfilled.
    try {
        promise.wait();
    } catch (const OrvantaApiSDK::OTApiError& error) {
        return error;
    } catch (const std::exception& other) {
        // ADD_FAILURE() does not stop the test, so callers get nothing back and should check
        // before dereferencing.
        ADD_FAILURE() << "rejected with " << other.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "fulfilled";
    return std::nullopt;
}

// A proxy taken from the environment could draw requests away from the local server.
inline void clearProxyEnvironment()
{
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        unsetenv(name);
    }
}

class ApiClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        clearProxyEnvironment();
        pki_ = new TestPKI();
    }
    static void TearDownTestSuite()
    {
        delete pki_;
        pki_ = nullptr;
    }

    void SetUp() override { server_ = std::make_unique<LocalHttpsServer>(*pki_); }

    OrvantaApiSDK::HTTP::SessionConfiguration configuration(const std::vector<std::string>& connectTo = {}) const
    {
        OrvantaApiSDK::HTTP::SessionConfiguration config;
        config.caFile = pki_->caFile();
        // An empty list means the fixture's own server; a test with another listener passes that
        // one's mapping.
        config.connectTo = connectTo.empty() ? server_->connectTo() : connectTo;
        config.idleTimeout = std::chrono::seconds(2);
        return config;
    }

    std::shared_ptr<OrvantaApiSDK::OTApiClient>
    makeClient(OrvantaApiSDK::HTTP::SessionConfiguration config, bool withLogger = true,
               std::vector<std::shared_ptr<OrvantaApiSDK::HTTP::RequestAdapter>> adapters = {},
               std::shared_ptr<OrvantaApiSDK::HTTP::SessionDelegate> delegate = nullptr)
    {
        // The two empty lists are fixed here; a test that needs a retrier calls the factory
        // itself.
        return OrvantaApiSDK::OTApiClientFactory::createOTApiClient(
            userAgent_, std::move(adapters), {}, {}, hosts_, std::move(delegate), withLogger ? logger_ : nullptr,
            std::move(config));
    }
    std::shared_ptr<OrvantaApiSDK::OTApiClient> makeClient() { return makeClient(configuration()); }

    // Static because the suite hooks are static. The server of a test is built from it and is gone
    // before the suite deletes it.
    static TestPKI* pki_;
    std::unique_ptr<LocalHttpsServer> server_;
    std::shared_ptr<RecordingLogger> logger_ = std::make_shared<RecordingLogger>();
    std::shared_ptr<FixedUserAgent> userAgent_ = std::make_shared<FixedUserAgent>("OrvantaTest/1.0");
    // Four different names, so the host a request arrives with tells which of them was picked.
    std::shared_ptr<OrvantaApiSDK::OTApiHostData> hosts_ =
        std::make_shared<OrvantaApiSDK::OTApiHostData>("api.test", "auth.test", "stats.test", "se.test");
};

// inline lets several test sources include this header without defining the pointer twice.
inline TestPKI* ApiClientTest::pki_ = nullptr;

} // namespace ApiTestSupport
