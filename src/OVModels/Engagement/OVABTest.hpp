#pragma once
// One A/B-test assignment as the backend sends it and the settings keep it: the test's key,
// the variant letter as sent, and for the tests that carry one a configuration. Until the
// configuration records exist here, the configuration is kept as the JSON it was read as.

#include "Support/Coding/Coding.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace OVModels {

class OVABTest {
public:
    OVABTest(std::string test, std::string variant, std::optional<nlohmann::json> config = std::nullopt)
        : test_(std::move(test)), variant_(std::move(variant)), config_(std::move(config))
    {
    }

    const std::string& test() const noexcept { return test_; }
    const std::string& variant() const noexcept { return variant_; }
    const std::optional<nlohmann::json>& config() const noexcept { return config_; }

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
    std::optional<nlohmann::json> config_;
};

} // namespace OVModels

// {"test": text, "variant": text, "config": any JSON (only when present)}. "test" and "variant"
// are required; "config" is kept for the tests that read one (JSON null is none) and dropped
// for the others.
template <>
struct Support::Coding::Coding<OVModels::OVABTest> {
    static OVModels::OVABTest decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::OVABTest& test);
};
