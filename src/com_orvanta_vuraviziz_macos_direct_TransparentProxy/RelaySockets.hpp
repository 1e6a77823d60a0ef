#pragma once
// What the relays share about their sockets: options (mark, device, address binding), the errors
// a flow is closed with, and the rate limit of per-datagram log lines.

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxySessionConfig.hpp"

#include "Platform/Dispatch/Clock.hpp"
#include "Platform/Foundation/Error.hpp"

#include <asio/ip/address.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace TransparentProxy {

// Marks the socket, and when `bound` ties it to the policy's device. Errors name the option.
std::error_code applyRelaySocketOptions(int fd, const RelaySocketPolicy& policy, bool bound, std::string& failedOption);

// The local address of a bound socket for a destination of `destination`'s family: the
// interface's IPv4 address, or its IPv6 address (none when it has none, so the caller refuses
// rather than binding to a wildcard that would route into the tunnel).
std::optional<asio::ip::address> relayBindAddress(const ProxySessionConfig& config, const asio::ip::address& destination);

// An address in the ranges the proxy's excluded rules leave to the system (private, loopback,
// link-local, multicast). Only DNS to them is taken, to learn its answers: a socket to one is
// never bound to the interface, and a query to one is never redirected.
bool isSystemKeptDestination(const asio::ip::address& address);

// A numeric host text, IPv6 with or without brackets; none for a name or malformed text.
std::optional<asio::ip::address> relayNumericAddress(const std::string& host);
// What a socket call's failure says in a log line: running out of descriptors is named as such.
std::string relaySocketErrorText(const std::error_code& error);
// A decimal port 1-65535; none otherwise.
std::optional<std::uint16_t> relayPortNumber(const std::string& port);

// The errors the application sees, in the platform's POSIX numbering.
const Platform::Error& connectionResetError();
const Platform::Error& connectionTimedOutError();
// A socket failure as the error the flow is closed with.
Platform::Error flowErrorForSocketError(const std::error_code& error);

enum class RelayLogLevel { error, warning, info, debug };
// One line through the proxy's logger: errors synchronously, the rest asynchronously.
void relayLog(RelayLogLevel level, const char* file, const char* function, const std::string& text);

// At most one line per window; the lines in between are counted and the next admitted line
// says how many were left out.
class RelayLogLimiter {
public:
    explicit RelayLogLimiter(Platform::Clock::Duration window = std::chrono::seconds(10)) : window_(window) {}
    // The suffix to append when the line may be written ("" or " (N similar lines left out)"),
    // none when it is to be left out.
    std::optional<std::string> admit();

private:
    Platform::Clock::Duration window_;
    std::optional<Platform::Clock::TimePoint> last_;
    std::uint64_t suppressed_ = 0;
};

} // namespace TransparentProxy
