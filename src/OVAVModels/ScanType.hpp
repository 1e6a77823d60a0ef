#pragma once
// Which kind of scan produced a result or is asked for. Over IPC and in the databases it travels
// as its integer id (the text of an external scan is dropped there); in JSON as the one-key form
// {"full":{}} / {"externalScan":{"_0":"<text>"}}.

#include "Support/Coding/Coding.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace OVAVModels {

class ScanType {
public:
    // Declaration order; also the hash discriminator.
    enum class Case { full, quick, customScan, scheduledFull, scheduledQuick, trayQuick, realTime, externalScan };

    static ScanType full() { return ScanType(Case::full); }
    static ScanType quick() { return ScanType(Case::quick); }
    static ScanType customScan() { return ScanType(Case::customScan); }
    static ScanType scheduledFull() { return ScanType(Case::scheduledFull); }
    static ScanType scheduledQuick() { return ScanType(Case::scheduledQuick); }
    static ScanType trayQuick() { return ScanType(Case::trayQuick); }
    static ScanType realTime() { return ScanType(Case::realTime); }
    static ScanType externalScan(std::string text) { return ScanType(Case::externalScan, std::move(text)); }

    // 1 to 8 as in declaration order; every external scan is 8.
    std::int64_t id() const noexcept { return static_cast<std::int64_t>(case_) + 1; }
    // 1 to 7: that case; 8: externalScan with the empty text; anything else: none.
    static std::optional<ScanType> rawValue(std::int64_t id);

    Case kind() const noexcept { return case_; }
    // The text of an external scan; empty for the other cases.
    const std::string& externalText() const noexcept { return text_; }
    bool isScheduledScan() const noexcept { return case_ == Case::scheduledFull || case_ == Case::scheduledQuick; }
    bool isExternalScan() const noexcept { return case_ == Case::externalScan; }

    friend bool operator==(const ScanType& a, const ScanType& b) noexcept
    {
        return a.case_ == b.case_ && (a.case_ != Case::externalScan || a.text_ == b.text_);
    }

    std::size_t hash() const noexcept;

private:
    explicit ScanType(Case scanCase, std::string text = {}) : case_(scanCase), text_(std::move(text)) {}

    Case case_;
    std::string text_;
};

// The JSON key of a case ("scheduledFull").
std::string_view jsonKey(ScanType::Case scanCase) noexcept;

} // namespace OVAVModels

template <>
struct std::hash<OVAVModels::ScanType> {
    std::size_t operator()(const OVAVModels::ScanType& value) const noexcept { return value.hash(); }
};

template <>
struct Support::Coding::Coding<OVAVModels::ScanType> {
    // The models library's keyed form (OVModels/Coding/KeyedCase.hpp) over the eight case keys.
    static OVAVModels::ScanType decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVAVModels::ScanType& value);
};
