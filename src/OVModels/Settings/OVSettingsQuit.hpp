/*
 * Stores two choices, one an enum and one a flag, as typed keys with accessors and observable
 * properties. The enum is kept as its integer: RawRepresentation turns a case into that integer
 * and back, and refuses integers that name no case. Adding a case therefore means changing the
 * enum, the case array and the upper bound in fromRawValue together.
 */
#pragma once
// What happens to the connection when the application quits or another user becomes the
// active one ("quit_" keys). Every read goes to the group suite; every write goes through.

#include "OVModels/Settings/RawRepresentable.hpp"
#include "OVModels/Settings/SettingAccessor.hpp"
#include "OVModels/Settings/TypedKey.hpp"

#include "Platform/UserDefaults/UserDefaults.hpp"
#include "Support/Reactive/Property.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace OVModels {

class OVSettingsQuit {
public:
    // Stored by raw value, ordered by it; any other integer is no case.
    enum class ConnectionAfterQuit : std::int64_t {
        ask = 0,
        stayConnected = 1,
        disconnect = 2,
    };
    static constexpr std::array<ConnectionAfterQuit, 3> allConnectionAfterQuitCases{
        ConnectionAfterQuit::ask, ConnectionAfterQuit::stayConnected, ConnectionAfterQuit::disconnect};
    // connectionAfterQuitKey() spells out ask itself and does not use this constant, so change
    // both together.
    static constexpr ConnectionAfterQuit defaultConnectionAfterQuit = ConnectionAfterQuit::ask;

    explicit OVSettingsQuit(std::shared_ptr<Platform::UserDefaults> userDefaults) : userDefaults(std::move(userDefaults)) {}

    // The group suite.
    std::shared_ptr<Platform::UserDefaults> userDefaults;

    static TypedKey<ConnectionAfterQuit> connectionAfterQuitKey() { return {"quit_connectionAfterQuit", ConnectionAfterQuit::ask}; }
    static TypedKey<bool> stayConnectedOnUserSwitchKey() { return {"quit_stayConnectedOnUserSwitch", true}; }

    OVMODELS_SETTING(ConnectionAfterQuit, connectionAfterQuit, ConnectionAfterQuit, connectionAfterQuitKey())
    OVMODELS_SETTING(bool, stayConnectedOnUserSwitch, StayConnectedOnUserSwitch, stayConnectedOnUserSwitchKey())

    class Reactive {
    public:
        explicit Reactive(std::shared_ptr<Platform::UserDefaults> userDefaults) : userDefaults_(std::move(userDefaults)) {}
        Support::Reactive::Property<bool> stayConnectedOnUserSwitch() const;
        Support::Reactive::Property<ConnectionAfterQuit> connectionAfterQuit() const;

    private:
        std::shared_ptr<Platform::UserDefaults> userDefaults_;
    };
    Reactive reactive() const { return Reactive(userDefaults); }
};

// Has to follow the class because the nested enum cannot be named before it.
template <>
struct RawRepresentation<OVSettingsQuit::ConnectionAfterQuit> {
    using RawValue = std::int64_t;
    static RawValue rawValue(const OVSettingsQuit::ConnectionAfterQuit& value) { return static_cast<RawValue>(value); }
    static std::optional<OVSettingsQuit::ConnectionAfterQuit> fromRawValue(const RawValue& raw)
    {
        // The cast alone would accept any integer, since the enum has a fixed underlying type. For
        // example 2 gives disconnect, while 3 and -1 give nullopt and leave the fallback to the
        // caller.
        if (raw < 0 || raw > 2) {
            return std::nullopt;
        }
        return static_cast<OVSettingsQuit::ConnectionAfterQuit>(raw);
    }
};

} // namespace OVModels
