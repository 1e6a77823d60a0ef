#pragma once
// One A/B-test assignment as the backend sends it and the settings keep it: the test's key,
// the variant letter as sent, and for the tests that carry one a typed configuration.

#include "OVModels/Engagement/ABTestConfig.hpp"
#include "OVModels/Engagement/ABTestType.hpp"

#include "Support/Coding/Coding.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace OVModels {

class OVABTest final : public OVABTestProtocol {
public:
    OVABTest(std::string test, std::string variant, std::optional<ABTestConfig> config = std::nullopt)
        : test_(std::move(test)), variant_(std::move(variant)), config_(std::move(config))
    {
    }
    // Copies test, variant and configuration of any assignment.
    explicit OVABTest(const OVABTestProtocol& abTest) : OVABTest(abTest.test(), abTest.variant(), abTest.config()) {}

    std::string test() const override { return test_; }
    std::string variant() const override { return variant_; }
    const std::optional<ABTestConfig>& config() const override { return config_; }

    // Assignments of one test are equal whatever their variants and configurations.
    friend bool operator==(const OVABTest& a, const OVABTest& b) { return a.test_ == b.test_; }
    // All three fields equal: a new variant or configuration of a test is a change.
    friend bool sameAssignment(const OVABTest& a, const OVABTest& b)
    {
        return a.test_ == b.test_ && a.variant_ == b.variant_ && a.config_ == b.config_;
    }

    // Whether the configuration of test `key` is read at all; every other test's is ignored.
    static bool readsConfig(std::string_view key) noexcept;

private:
    std::string test_;
    std::string variant_;
    std::optional<ABTestConfig> config_;
};

} // namespace OVModels

// {"test": text, "variant": text, "config": the configuration's payload (only when present)}.
// "test" and "variant" are required; "config" is read by the kind the test key names, and a
// configuration that does not read leaves none (never failing the record). For the two
// subscription tests a list is tried, then one object; when both fail one error line goes to the
// diagnostic log.
template <>
struct Support::Coding::Coding<OVModels::OVABTest> {
    static OVModels::OVABTest decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::OVABTest& test);
};
