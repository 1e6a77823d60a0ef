#pragma once
// The Linux flow source: makes the kernel hand a transparent proxy provider the traffic its
// network settings ask for, as flows.
//
// The first packet of each new flow the table offers waits in the source's queue while the
// flow's owner is found (sock_diag, then the /proc fd tables) and the provider decides; the
// verdict's mark (kept in the connection's mark by the table) settles the flow for good. A flow the
// provider declines (handleNewFlow answers false) then stays in the kernel, routed as if there
// were no proxy. A taken flow's packets are marked; policy routing (fwmark -> a routing table
// whose default route is local on lo) brings them back in through prerouting, where TPROXY gives
// them to our IP_TRANSPARENT listeners: the accepted TCP connection becomes the flow's, and an
// application UDP socket's datagrams (told apart by its local address) go to its flow. The
// original destination comes from the accepted socket (TCP) or IP_RECVORIGDSTADDR (UDP); UDP
// replies leave a transparent socket bound to the address the application addressed. With the
// source gone, the queue lets new flows through untouched.
//
// A connection that reaches the listeners undecided (it was under way when the table came) is
// decided then; declined, it is relayed directly, as the kernel would have sent it: not bound to
// any interface, only marked so the table lets it through. Every socket the source makes carries
// the bypass mark of the table options; so must every socket the provider makes, or its traffic
// comes straight back as a new flow.
//
// Sockets, routing commands and the table all live in one network namespace: the one of the
// thread that starts the source, or the one the options name.

#include "Platform/Foundation/Error.hpp"
#include "Platform/NetworkExtension/ApplicationIdentity.hpp"
#include "Platform/NetworkExtension/NEProviderHost.hpp"
#include "Platform/NetworkExtension/NETransparentProxyProvider.hpp"
#include "Platform/NetworkExtension/TransparentProxyTable.hpp"
#include "Platform/Process/ProcessToken.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Platform::NetworkExtension {

struct TransparentProxyFlowSourceOptions {
    // Listener ports of 0 are chosen when the source starts.
    TransparentProxyTableOptions table;
    // Policy routing: the routing table that sends intercepted packets to lo, and the rule's
    // priority (also its identity when it is removed).
    std::uint32_t routeTable = 20310;
    std::uint32_t rulePriority = 20310;
    std::filesystem::path procRoot = ProcessToken::defaultProcRoot();
    std::string nftPath = "/usr/sbin/nft";
    std::string ipPath = "/usr/sbin/ip";
    // A namespace file (e.g. /run/netns/<name>); empty: the namespace of the thread calling start.
    std::filesystem::path networkNamespace;
    // A directly relayed UDP flow ends after this long without a datagram either way.
    std::chrono::milliseconds passthroughUdpIdleTimeout{60000};
    // Datagrams an application sends before the provider reads them; more are dropped.
    std::size_t udpFlowQueueLimit = 512;
    // Descriptors each user's (the socket's owner's) flows may hold at once, so one user cannot
    // take every descriptor from the others: a relayed TCP flow counts its sockets and splice
    // pipes, a UDP flow its session socket and each answering socket. A flow beyond it is not
    // offered, so it stays in the kernel; at it a UDP flow's least recently used answering
    // socket makes room. All users together stay below the descriptor limit by a reserve of
    // the proxy's own. 0: an eighth of what the limit leaves when the source starts.
    std::size_t descriptorsPerUser = 0;
    // A UDP flow ends when the application's socket is destroyed (sock_diag tells), or after
    // this long without a datagram either way, whichever comes first; the next datagram from
    // the same address and port is a new flow.
    std::chrono::milliseconds udpFlowIdleTimeout{60000};
    // Where flows' signing identifiers come from.
    ApplicationIdentityOptions identity;
    // Flows of processes running one of these executables (full paths, as /proc/<pid>/exe names
    // them) are the VPN's own: never offered to the provider. Marks and cgroups are exempted by
    // the table (table.exemptMarks, table.exemptCgroups).
    std::vector<std::string> exemptExecutables;
    // Where the cgroup v2 hierarchy is mounted (table.exemptCgroups are relative to it); empty:
    // the first cgroup2 mount this process sees.
    std::filesystem::path cgroupRoot;
    // How often the exempt cgroups are looked at again while the table is loaded: one that did
    // not exist yet is exempted once it appears, one made anew (a restarted service) keeps its
    // exemption under its new id.
    std::chrono::milliseconds cgroupCheckInterval{1000};
    // Told what the source went on without (an exempt cgroup that does not exist); any thread.
    std::function<void(const std::string&)> warning;
};

// The mount point of the first cgroup2 file system this process sees; empty when there is none.
std::filesystem::path cgroupV2MountPoint();

class TransparentProxyFlowSource final : public NEProviderHost {
public:
    // `configurationHost` (may be null) answers protocolConfiguration and is told every settings
    // change this source applied.
    explicit TransparentProxyFlowSource(std::shared_ptr<NEProviderHost> configurationHost = nullptr,
                                        TransparentProxyFlowSourceOptions options = {});
    ~TransparentProxyFlowSource() override;
    TransparentProxyFlowSource(const TransparentProxyFlowSource&) = delete;
    TransparentProxyFlowSource& operator=(const TransparentProxyFlowSource&) = delete;

    // Opens the listeners and installs policy routing; no table yet (settings bring it). New flows
    // go to `provider` (held weakly) from now on. An error (tunnel-provider domain, with the
    // command's output) leaves nothing behind; starting twice is an error.
    std::optional<Error> start(const std::shared_ptr<NETransparentProxyProvider>& provider);
    // Removes the table, the rule and the routes, closes the listeners and ends every flow still
    // open (TCP flows are reset). Idempotent; the destructor calls it.
    void stop();
    bool isRunning() const;
    // Declined flows the source relayed itself since it was made (they reached a listener before
    // their decision): each one a flow that did not stay in the kernel.
    std::uint64_t directRelaysStarted() const;

    // Removes what a source with these options may have left behind (its table, routing rule
    // and routes), running or not: the service's stop hook, after a crash. Idempotent.
    static void removeLeftovers(const TransparentProxyFlowSourceOptions& options);

    // The options in force: after start, with the chosen listener ports.
    TransparentProxyFlowSourceOptions options() const;

    std::shared_ptr<const NEVPNProtocol> protocolConfiguration() const override;
    // Renders and loads the table (none removes it) in one nft transaction, then the exempt
    // cgroups that exist (one that does not is skipped with a warning and taken in once it
    // appears). Settings the table
    // cannot express fail with networkSettingsInvalid, a refused load or a source that is not
    // running with networkSettingsFailed; nothing changes then. The completion runs on a queue of
    // the source.
    void setTunnelNetworkSettings(std::optional<NETransparentProxyNetworkSettings> settings,
                                  std::function<void(std::optional<Error>)> completion) override;

private:
    struct Engine;
    std::shared_ptr<NEProviderHost> configurationHost_;
    std::shared_ptr<Engine> engine_;
};

} // namespace Platform::NetworkExtension
