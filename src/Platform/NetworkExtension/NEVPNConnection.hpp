#pragma once
// A VPN profile's connection and its status. Nothing on Linux installs a profile, so the status
// comes from whoever supplies the connection; the fake lets tests set it.

#include <atomic>
#include <cstdint>

namespace Platform::NetworkExtension {

// The platform's raw values.
enum class NEVPNStatus : std::int64_t {
    invalid = 0,
    disconnected = 1,
    connecting = 2,
    connected = 3,
    reasserting = 4,
    disconnecting = 5,
};

class NEVPNConnection {
public:
    virtual ~NEVPNConnection() = default;
    // Read anew at each call.
    virtual NEVPNStatus status() const = 0;
};

class FakeVPNConnection final : public NEVPNConnection {
public:
    explicit FakeVPNConnection(NEVPNStatus status = NEVPNStatus::disconnected) : status_(status) {}
    NEVPNStatus status() const override { return status_.load(); }
    void setStatus(NEVPNStatus status) { status_.store(status); }

private:
    std::atomic<NEVPNStatus> status_;
};

} // namespace Platform::NetworkExtension
