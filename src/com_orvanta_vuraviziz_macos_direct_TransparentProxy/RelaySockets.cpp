/*
 * Prepares relay sockets and translates between socket facts and what flows and logs need. Options
 * and the local address come from the session's policy and config, host and port texts are parsed
 * strictly, and socket failures are mapped to the platform's error numbers before a flow is closed
 * with them. IPv4-mapped IPv6 addresses are treated as IPv4 both when a bind address is chosen and
 * when a destination is matched against the excluded ranges.
 */
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/RelaySockets.hpp"

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/OVTransparentProxyProvider.hpp"
#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyLog.hpp"

#include "Platform/NetworkExtension/NEAppProxyFlowError.hpp"

#include <asio/error.hpp>

#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <vector>

namespace TransparentProxy {

std::error_code applyRelaySocketOptions(int fd, const RelaySocketPolicy& policy, bool bound, std::string& failedOption)
{
    if (policy.socketMark) {
        const unsigned int mark = *policy.socketMark;
        if (::setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) {
            failedOption = "SO_MARK";
            return {errno, std::system_category()};
        }
    }
    // The device is tied only for bound sockets; an unbound one gets the mark alone and follows
    // normal routing. The first option that fails ends the function, with its name left in
    // failedOption.
    if (bound && !policy.bindDevice.empty()) {
        if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, policy.bindDevice.c_str(),
                         static_cast<socklen_t>(policy.bindDevice.size())) != 0) {
            failedOption = "SO_BINDTODEVICE " + policy.bindDevice;
            return {errno, std::system_category()};
        }
    }
    return {};
}

std::optional<asio::ip::address> relayBindAddress(const ProxySessionConfig& config, const asio::ip::address& destination)
{
    std::error_code error;
    if (destination.is_v6() && !destination.to_v6().is_v4_mapped()) {
        if (!config.bindIPv6) {
            return std::nullopt;
        }
        auto address = asio::ip::make_address_v6(*config.bindIPv6, error);
        return error ? std::nullopt : std::optional<asio::ip::address>(address);
    }
    auto address = asio::ip::make_address_v4(config.bindIp, error);
    return error ? std::nullopt : std::optional<asio::ip::address>(address);
}

namespace {

std::vector<unsigned char> relayAddressBytes(const asio::ip::address& address)
{
    // Bytes come in network order, 4 for IPv4 and 16 for IPv6, so index 0 holds the leading bits
    // that a prefix covers first.
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        return {bytes.begin(), bytes.end()};
    }
    const auto bytes = address.to_v6().to_bytes();
    return {bytes.begin(), bytes.end()};
}

} // namespace

std::string relaySocketErrorText(const std::error_code& error)
{
    // Error numbers mean something only within their category, so the category is checked before
    // the value.
    if (error.category() == std::system_category() && (error.value() == EMFILE || error.value() == ENFILE)) {
        return std::string("out of file descriptors (") + (error.value() == EMFILE ? "this process's limit" : "the system's limit")
               + ")";
    }
    return error.message();
}

bool isSystemKeptDestination(const asio::ip::address& address)
{
    struct Network {
        asio::ip::address base;
        unsigned prefix;
    };
    // The rules are turned into networks once, on the first call, and reused after that. A rule
    // whose host is not a numeric address is left out of the list.
    static const std::vector<Network> networks = [] {
        std::vector<Network> list;
        for (const auto& rule : excludedProxyNetworkRules()) {
            std::error_code error;
            const auto base = asio::ip::make_address(rule.matchRemoteEndpoint()->hostname, error);
            if (!error) {
                list.push_back({base, rule.matchRemotePrefix()});
            }
        }
        return list;
    }();
    asio::ip::address candidate = address;
    if (candidate.is_v6() && candidate.to_v6().is_v4_mapped()) {
        candidate = asio::ip::make_address_v4(asio::ip::v4_mapped, candidate.to_v6());
    }
    for (const auto& network : networks) {
        if (network.base.is_v4() != candidate.is_v4()) {
            continue;
        }
        const auto baseBytes = relayAddressBytes(network.base);
        const auto bytes = relayAddressBytes(candidate);
        bool inside = true;
        for (unsigned bit = 0; bit < network.prefix && inside; ++bit) {
            const unsigned char maskBit = static_cast<unsigned char>(0x80u >> (bit % 8));
            inside = (baseBytes[bit / 8] & maskBit) == (bytes[bit / 8] & maskBit);
        }
        if (inside) {
            return true;
        }
    }
    return false;
}

std::optional<asio::ip::address> relayNumericAddress(const std::string& host)
{
    std::string text = host;
    // "[::1]" becomes "::1". A bare "[]" is too short to be stripped and then fails to parse.
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    std::error_code error;
    auto address = asio::ip::make_address(text, error);
    if (error) {
        return std::nullopt;
    }
    return address;
}

std::optional<std::uint16_t> relayPortNumber(const std::string& port)
{
    unsigned int value = 0;
    const auto* end = port.data() + port.size();
    // from_chars takes no leading space or plus sign, and comparing next with end rejects trailing
    // text such as "80x". The wider integer lets "70000" parse and then fail the range check.
    const auto [next, error] = std::from_chars(port.data(), end, value);
    if (port.empty() || error != std::errc() || next != end || value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

const Platform::Error& connectionResetError()
{
    // ECONNRESET as the platform numbers it.
    static const Platform::Error error(std::string(Platform::NetworkExtension::NSPOSIXErrorDomain), 54);
    return error;
}

const Platform::Error& connectionTimedOutError()
{
    // ETIMEDOUT as the platform numbers it.
    static const Platform::Error error(std::string(Platform::NetworkExtension::NSPOSIXErrorDomain), 60);
    return error;
}

Platform::Error flowErrorForSocketError(const std::error_code& error)
{
    const std::string domain(Platform::NetworkExtension::NSPOSIXErrorDomain);
    if (error == asio::error::connection_refused) {
        return connectionRefusedError();
    }
    // A broken pipe or an aborted connection also means that an established connection was lost,
    // so the application sees a reset for all three.
    if (error == asio::error::connection_reset || error == asio::error::broken_pipe || error == asio::error::connection_aborted) {
        return connectionResetError();
    }
    if (error == asio::error::timed_out) {
        return connectionTimedOutError();
    }
    if (error == asio::error::network_unreachable) {
        return Platform::Error(domain, 51);
    }
    if (error == asio::error::host_unreachable) {
        return Platform::Error(domain, 65);
    }
    // Failures without a counterpart above end as the flow's own aborted error rather than a POSIX
    // number.
    return Platform::NetworkExtension::makeFlowError(Platform::NetworkExtension::NEAppProxyFlowErrorCode::aborted);
}

void relayLog(RelayLogLevel level, const char* file, const char* function, const std::string& text)
{
    const auto log = proxyLogger();
    if (!log) {
        return;
    }
    switch (level) {
    case RelayLogLevel::error: log->error(text, 0, file, function); break;
    case RelayLogLevel::warning: log->warning(text, 0, file, function); break;
    case RelayLogLevel::info: log->info(text, 0, file, function); break;
    case RelayLogLevel::debug: log->debug(text, 0, file, function); break;
    }
}

std::optional<std::string> RelayLogLimiter::admit()
{
    const auto now = Platform::Clock::current()->now();
    // The window runs from the last admitted line, and suppressed lines do not extend it. With 10
    // seconds and lines at 0, 3, 7 and 12, those at 0 and 12 are admitted, the latter with " (2
    // similar lines left out)". The limiter has no lock, so calls on one instance must not
    // overlap.
    if (last_ && now - *last_ < window_) {
        ++suppressed_;
        return std::nullopt;
    }
    last_ = now;
    std::string suffix;
    if (suppressed_ != 0) {
        suffix = " (" + std::to_string(suppressed_) + " similar lines left out)";
        suppressed_ = 0;
    }
    return suffix;
}

} // namespace TransparentProxy
