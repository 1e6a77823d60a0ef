#pragma once
// A fixture for settings tests: a temp root with a fresh suite, and the core logger replaced by
// one that records its lines.

#include "OVModels/Settings/OVLoggerCore.hpp"

#include "OVLog/tests/LogTestSupport.hpp"
#include "Platform/UserDefaults/PropertyListValue.hpp"
#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Support/Reactive/Property.hpp"
#include "Support/UUID.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace SettingsTestSupport {

// The bytes of `text`, the way JSON and data values sit in a suite.
inline Platform::PropertyListData bytes(std::string_view text)
{
    return Platform::PropertyListData(text.begin(), text.end());
}

// Two fixed identifiers for values that carry one.
inline const Support::UUID idA = *Support::UUID::fromString("6F9619FF-8B86-D011-B42D-00C04FC964FF");
inline const Support::UUID idB = *Support::UUID::fromString("0E984725-C51C-4BF4-9960-E1C80E27ABA0");

// The values a property delivers after it was made (its signal).
template <typename T>
class Deliveries {
public:
    explicit Deliveries(const Support::Reactive::Property<T>& property)
    {
        disposable_ = property.signal().observeValues([this](const T& value) {
            std::lock_guard lock(mutex_);
            values_.push_back(value);
        });
    }
    std::vector<T> values()
    {
        std::lock_guard lock(mutex_);
        return values_;
    }

private:
    std::mutex mutex_;
    std::vector<T> values_;
    Support::Reactive::DisposablePtr disposable_;
};

class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::testing::internal::CaptureStdout();
        logger = OVLog::OVLogger::make(
            std::make_shared<const Platform::Bundle>("/opt/orvanta", nlohmann::json{{"CFBundleIdentifier", "com.orvanta.test.OVModels"},
                                                                                     {"CFBundleName", "OVModels"}}),
            proxy, OVLog::LogLevel::all, OVLog::LogLevel::off);
        ::testing::internal::GetCapturedStdout();
        OVModels::setCoreLoggerForTesting(logger);
        suite = Platform::UserDefaults::suite("settings-tests");
    }
    void TearDown() override { OVModels::setCoreLoggerForTesting(nullptr); }

    // The logged lines (the creation banner left out) that start with `prefix`.
    std::vector<LogTestSupport::RecordingProxy::Call> logged(const std::string& prefix = "")
    {
        auto calls = proxy->calls();
        std::erase_if(calls, [&](const auto& call) { return !call.text.starts_with(prefix) || call.text.starts_with("New logger:"); });
        return calls;
    }

    TestSupport::TempRoot root;
    std::shared_ptr<LogTestSupport::RecordingProxy> proxy = std::make_shared<LogTestSupport::RecordingProxy>();
    std::shared_ptr<OVLog::OVLogger> logger;
    std::shared_ptr<Platform::UserDefaults> suite;
};

} // namespace SettingsTestSupport
