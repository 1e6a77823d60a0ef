/*
 * Maps each row kind to its fixed texts and identifier, and guards the link between a kind and its
 * range text. Construction settles that link: the two kinds with a text are made through the
 * static functions, the others through the public constructor. The remaining methods only switch
 * on the stored kind.
 */
#include "OVModels/VPN/VpnInformationType.hpp"

#include "Localizations/L10n.hpp"

#include <stdexcept>

namespace OVModels {


VpnInformationType::VpnInformationType(Case kind, Text range) : kind_(kind), range_(std::move(range))
{
    // The member is tested, not the parameter, which is null after the move.
    if (!range_) {
        throw std::invalid_argument("VpnInformationType: the row needs its range text");
    }
}

// Refusing the two kinds here keeps attributedSubtitle() from returning null for a newly made row
// that should carry a text.
VpnInformationType::VpnInformationType(Case kind) : kind_(kind)
{
    if (kind == Case::ipRotatorWithRange || kind == Case::ipRandomizer) {
        throw std::invalid_argument("VpnInformationType: the row needs its range text");
    }
}

VpnInformationType VpnInformationType::ipRotatorWithRange(Text range)
{
    return VpnInformationType(Case::ipRotatorWithRange, std::move(range));
}

VpnInformationType VpnInformationType::ipRandomizer(Text range)
{
    return VpnInformationType(Case::ipRandomizer, std::move(range));
}

// The connection time, ip, protocol and location rows have no title. The first, third and fourth
// have a subtitle instead; ip has neither.
std::optional<std::string> VpnInformationType::title() const
{
    switch (kind_) {
    case Case::ipRotatorWithRange:
    case Case::ipRotator: return L10n::Settings::settingsRotateIpCellTitle();
    case Case::ipRandomizer: return L10n::DynamicIP::multiIpTitle();
    case Case::killSwitch: return L10n::Connection::vpnViewKillSwitch();
    case Case::autoConnect: return L10n::Connection::vpnViewAutoConnect();
    case Case::veldana: return std::string("Veldana");
    case Case::invisibleOnLan: return L10n::Settings::settingsInvisibleOnLanTitle();
    case Case::trelvane: return std::string("Trelvane");
    default: return std::nullopt;
    }
}

std::optional<std::string> VpnInformationType::subtitle() const
{
    switch (kind_) {
    case Case::connectionTime: return L10n::Connection::vpnViewConnectionTime();
    case Case::currentProtocol: return L10n::Connection::vpnViewProtocol();
    case Case::currentLocation: return L10n::Connection::vpnViewLocation();
    default: return std::nullopt;
    }
}

// Defined by exclusion, so a newly added case counts as a setting unless it is listed here.
bool VpnInformationType::isSetting() const noexcept
{
    return kind_ != Case::connectionTime && kind_ != Case::ip && kind_ != Case::currentProtocol
           && kind_ != Case::currentLocation;
}

std::string VpnInformationType::accessabilityIdentified() const
{
    switch (kind_) {
    // Both rotator kinds share one identifier, so it does not tell whether a range is shown.
    case Case::ipRotatorWithRange:
    case Case::ipRotator: return "ip_rotator";
    case Case::ipRandomizer: return "ip_randomizer";
    case Case::connectionTime: return "connection_time";
    case Case::ip: return "ip";
    case Case::currentProtocol: return "current_protocol";
    case Case::killSwitch: return "kill_switch";
    case Case::autoConnect: return "auto_connect";
    case Case::veldana: return "vel_dana";
    case Case::invisibleOnLan: return "invisible_on_lan";
    case Case::currentLocation: return "current_location";
    case Case::trelvane: return "trelvane";
    }
    // Reached only if the kind holds a value outside the enumerators.
    return {};
}

bool operator==(const VpnInformationType& a, const VpnInformationType& b)
{
    if (a.kind_ != b.kind_) {
        return false;
    }
    // Compares the contents, so two rows with separate but equal text objects are equal. Kinds
    // without a text skip this and match on kind alone.
    if (a.range_ && b.range_) {
        return *a.range_ == *b.range_;
    }
    return true;
}

} // namespace OVModels
