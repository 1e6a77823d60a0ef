#pragma once
// What the application says about the device in its reports: its identifier, model, type,
// platform and system version.

#include "OVModels/Settings/OVSettings.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace OVModels {

class DeviceInfoProtocol {
public:
    virtual ~DeviceInfoProtocol() = default;
    virtual std::optional<std::string> getDeviceId() const = 0;
};

class DeviceInfo final : public DeviceInfoProtocol {
public:
    // `sysfsRoot` is where the hardware model is read from ("/sys" but in tests).
    explicit DeviceInfo(OVSettings settings, std::filesystem::path sysfsRoot = "/sys");

    // Made once from OVSettings::standard().
    static DeviceInfo& shared();

    // The identifier stored under "deviceId" in the settings' own suite, lower-cased; nothing
    // when it is missing or no UUID.
    std::optional<std::string> getDeviceId() const override;
    // The machine's model: the device tree's model, else the firmware's product name; at most
    // 256 bytes, up to the first NUL, a trailing newline dropped, invalid UTF-8 replaced; empty
    // when neither can be read. Serial numbers and UUIDs are never read.
    std::string getDeviceName() const;
    // The backend's words: "desktop" and "macOS".
    static std::string getDeviceType() { return "desktop"; }
    static std::string getDevicePlatform() { return "macOS"; }
    // "macOS " and the system's major.minor.patch, all three always.
    static std::string getDeviceOSVersion();

    const OVSettings settings;

private:
    std::filesystem::path sysfsRoot_;
};

} // namespace OVModels
