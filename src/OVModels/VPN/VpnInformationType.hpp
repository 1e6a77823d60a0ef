#pragma once
// The rows of the connection information view: their titles, subtitles, whether they react to a
// click, whether they stand for a setting, and their accessibility identifiers.

#include "Platform/Foundation/AttributedString.hpp"

#include <memory>
#include <optional>
#include <string>

namespace OVModels {

class VpnInformationType {
public:
    enum class Case {
        ipRotatorWithRange,
        ipRandomizer,
        connectionTime,
        ip,
        currentProtocol,
        killSwitch,
        autoConnect,
        ipRotator,
        veldana,
        invisibleOnLan,
        currentLocation,
        trelvane,
    };
    using Text = std::shared_ptr<const Platform::AttributedString>;

    // A case without text (std::invalid_argument for the two that carry one).
    explicit VpnInformationType(Case kind);
    // std::invalid_argument for a null text.
    static VpnInformationType ipRotatorWithRange(Text range);
    static VpnInformationType ipRandomizer(Text range);

    Case kind() const noexcept { return kind_; }
    std::optional<std::string> title() const;
    std::optional<std::string> subtitle() const;
    // The carried object itself, not a copy; null for the other cases.
    const Text& attributedSubtitle() const noexcept { return range_; }
    bool isClickable() const noexcept { return kind_ != Case::connectionTime; }
    bool isSetting() const noexcept;
    std::string accessabilityIdentified() const;

    // Same case and, for the two with a text, equal texts.
    friend bool operator==(const VpnInformationType& a, const VpnInformationType& b);

private:
    VpnInformationType(Case kind, Text range);
    Case kind_;
    Text range_;
};

} // namespace OVModels
