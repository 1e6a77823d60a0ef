#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyFlowAction.hpp"

#include "com_orvanta_vuraviziz_macos_direct_TransparentProxy/ProxyLog.hpp"

namespace TransparentProxy {

namespace {

std::optional<std::string> flowHostnameForBypass(const Platform::NetworkExtension::NEAppProxyFlow& flow)
{
    if (auto name = flow.remoteHostname()) {
        return name;
    }
    if (const auto* tcp = dynamic_cast<const Platform::NetworkExtension::NEAppProxyTCPFlow*>(&flow)) {
        if (auto host = tcp->remoteEndpoint().asHostEndpoint()) {
            return host->hostname;
        }
    }
    return std::nullopt;
}

void warnFlowAction(const std::string& text)
{
    if (auto log = proxyLogger()) {
        log->warning(text, 0, "ProxyFlowAction", "pathFromProcessToken(token:)");
    }
}

} // namespace

ProxyFlowAction::ProxyFlowAction(const TransparentProxyShared::ProxyConfig& config, std::filesystem::path procRoot)
    : ProxyFlowAction(std::make_shared<const BypassIndex>(config.bypassHostnames, config.bypassApps), std::move(procRoot))
{
}

ProxyFlowAction::ProxyFlowAction(std::shared_ptr<const BypassIndex> index, std::filesystem::path procRoot)
    : index_(std::move(index)), procRoot_(std::move(procRoot))
{
}

bool ProxyFlowAction::staysInTunnel(const Platform::NetworkExtension::NEAppProxyFlow& flow) const
{
    const auto hostname = flowHostnameForBypass(flow);
    if (index_->hasHostnames() && hostname && index_->matches(*hostname, BypassRuleKind::hostname)) {
        return false;
    }
    if (!index_->hasApps()) {
        return true;
    }
    const auto& metaData = flow.metaData();
    if (index_->matches(metaData.sourceAppSigningIdentifier, BypassRuleKind::signingIdentifierPrefix)) {
        return false;
    }
    // The file every holder of the socket ran when the flow was found; a source that names only
    // the process has it pinned now.
    auto executable = metaData.sourceAppExecutable;
    if (!executable) {
        if (!pathFromProcessToken(metaData.sourceAppProcessToken)) {
            return true;
        }
        executable = metaData.sourceAppProcessToken->executableFile(procRoot_);
        if (!executable) {
            return true;
        }
    }
    // The entry must name, in our view of the file system, the very file the process runs: a
    // name the process sees through a mount or a namespace of its own making does not pass.
    return !(index_->matches(executable->path, BypassRuleKind::executablePath) && executable->isNamedByItsPath());
}

std::optional<std::string> ProxyFlowAction::pathFromProcessToken(const std::optional<Platform::ProcessToken>& token) const
{
    if (!token) {
        warnFlowAction("Process token is nil");
        return std::nullopt;
    }
    if (token->pid() <= 0) {
        warnFlowAction("Failed to get a pid from the process token");
        return std::nullopt;
    }
    auto path = token->executablePath(procRoot_);
    if (!path) {
        warnFlowAction(logText({"Found a process with pid ", std::to_string(token->pid()), " but could not get it's path"}));
    }
    return path;
}

} // namespace TransparentProxy
