#pragma once
// The two interfaces between the firewall helper and the main application, and their form on
// an XPC connection.
//
// Wire form: a method is called by its selector text; the arguments are a JSON list, empty or
// holding one text (the matching string, the rules file's URL); a reply is one JSON value, a
// number or a text. Anything else is refused with badPayload before the helper acts on it.
//
//   getVersionWithCompletion:               []        -> text
//   unloadWithCompletion:                   []        -> number
//   anyFirewallEnabledWithCompletion:       []        -> number
//   firewallEnabledMatchingString:completion: [text]  -> number
//   getFirewallRulesWithCompletion:         []        -> text
//   enableFirewallWith:completion:          [file URL] -> number
//   disableFirewallWithCompletion:          []        -> number
//   log: (one-way, helper to application)   [text]

#include "Platform/XPC/Connection.hpp"
#include "Platform/XPC/ExportedInterface.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace PrivilegedHelper {

// The service name, equal to the helper's bundle identifier.
inline constexpr std::string_view machServiceName = "com.orvanta.vuraviziz.macos.direct.helper";

// Numbers in replies besides a tool's exit status.
namespace ReplyStatus {
// A tool could not be started, or a status query found no application to log to.
inline constexpr int toolNotStarted = -1;
// An enable or disable request was replaced by a later one and did not run.
inline constexpr int throttled = -1111;
} // namespace ReplyStatus

namespace HelperMethod {
inline constexpr std::string_view getVersion = "getVersionWithCompletion:";
inline constexpr std::string_view unload = "unloadWithCompletion:";
inline constexpr std::string_view anyFirewallEnabled = "anyFirewallEnabledWithCompletion:";
inline constexpr std::string_view firewallEnabledMatchingString = "firewallEnabledMatchingString:completion:";
inline constexpr std::string_view getFirewallRules = "getFirewallRulesWithCompletion:";
inline constexpr std::string_view enableFirewallWith = "enableFirewallWith:completion:";
inline constexpr std::string_view disableFirewall = "disableFirewallWithCompletion:";
} // namespace HelperMethod

namespace AppMethod {
inline constexpr std::string_view log = "log:";
} // namespace AppMethod

using NumberReply = std::function<void(int)>;
using TextReply = std::function<void(std::string)>;

// Served by the helper. Every method replies exactly once, on whatever thread finishes the work.
class HelperProtocol {
public:
    virtual ~HelperProtocol() = default;
    virtual void getVersion(TextReply completion) = 0;
    virtual void unload(NumberReply completion) = 0;
    virtual void anyFirewallEnabled(NumberReply completion) = 0;
    virtual void firewallEnabledMatchingString(std::string text, NumberReply completion) = 0;
    virtual void getFirewallRules(TextReply completion) = 0;
    // `rulesFileURL`: a file URL ("file:///etc/orvanta/firewall.nft").
    virtual void enableFirewallWith(std::string rulesFileURL, NumberReply completion) = 0;
    virtual void disableFirewall(NumberReply completion) = 0;
};

// Served by the main application: the helper's diagnostic lines, fire-and-forget.
class AppProtocol {
public:
    virtual ~AppProtocol() = default;
    virtual void log(const std::string& text) = 0;
};

// The exported interface that serves `helper` on a connection. The helper is held weakly: once
// it is gone, calls fail with noReply.
std::shared_ptr<const Platform::XPC::ExportedInterface> makeHelperInterface(std::weak_ptr<HelperProtocol> helper);

// AppProtocol over a connection: each line a one-way "log:" message, dropped without notice when
// the connection is gone.
class XPCAppProxy final : public AppProtocol {
public:
    explicit XPCAppProxy(std::weak_ptr<Platform::XPC::Connection> connection) : connection_(std::move(connection)) {}
    void log(const std::string& text) override;

private:
    std::weak_ptr<Platform::XPC::Connection> connection_;
};

} // namespace PrivilegedHelper
