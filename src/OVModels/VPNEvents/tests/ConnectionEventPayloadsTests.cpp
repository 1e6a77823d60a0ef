// The connection's notification payloads: creation arguments, the shared state object seen by
// every observer of one post, a status asked of the connection at each read, and value payloads
// copied into the notification.

#include "OVModels/VPNEvents/ConnectionEventPayloads.hpp"

#include "OVModels/NotificationNames/NotificationNameShorthands.hpp"
#include "Platform/NotificationCenter.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace connection_event_payloads_tests {

using namespace OVModels;
using Platform::NetworkExtension::FakeVPNConnection;
using Platform::NetworkExtension::NEVPNStatus;

// Shared by the observers and the posts in these tests. Each Observer must therefore be gone
// before the next test posts, or it would collect that test's objects too.
const Platform::NotificationName name("ConnectionEventPayloadsTests");

// Every object posted under `name` while it lives.
class Observer {
public:
    // The callback captures this, so the observer has to stay at one address while registered. The
    // received list is declared before token_ and so already exists when registration starts.
    Observer()
        : token_(Platform::NotificationCenter::defaultCenter()->addObserver(name, nullptr, std::nullopt,
              [this](const Platform::Notification& notification) { received.push_back(notification.object); }))
    {
    }
    // Unregistering in the destructor body happens before received is destroyed, so no later post
    // can reach a dead list.
    ~Observer() { Platform::NotificationCenter::defaultCenter()->removeObserver(token_); }
    // Holding shared pointers keeps a posted object alive after the poster drops it. The type is
    // erased, so a test must cast back to exactly the type it posted.
    std::vector<std::shared_ptr<void>> received;

private:
    Platform::NotificationCenter::ObserverToken token_;
};

TEST(ConnectionEventPayloadsTests, ThePayloadsKeepTheirCreationArgumentsInOrder)
{
    // The fraction .5 is exact in binary, so the date can be compared for equality without a
    // tolerance.
    const Platform::Date date{1000.5};
    const VPNCancelIntentNotification cancel(ConnectionEventSource::autoConnect, date);
    EXPECT_EQ(cancel.source, ConnectionEventSource::autoConnect);
    EXPECT_EQ(cancel.date, date);
    const VPNDisconnectIntentNotification disconnect(ConnectionEventSource::quickConnectButton, date);
    EXPECT_EQ(disconnect.source, ConnectionEventSource::quickConnectButton);

    VPNServerData resolved("de1.example.com");
    const VPNConnectIntentNotification connect(ConnectionEventSource::locationsList, resolved, date);
    EXPECT_EQ(connect.vpnServer.serverAddress, "de1.example.com");
    EXPECT_EQ(connect.source, ConnectionEventSource::locationsList);

    const ChangeServerNotification server{ClusterSelection::optimal(ClusterSelection::OptimalType::neigbourCountry)};
    EXPECT_EQ(server.selection, ClusterSelection::optimal(ClusterSelection::OptimalType::neigbourCountry));

    // The two configurations differ, so swapping the from and to arguments would fail the checks
    // below.
    const auto change = std::make_shared<ChangeVpnProfileNotification>(
        SettingsVPNProtocolConfiguration::wireGuard(), SettingsVPNProtocolConfiguration::openVPNTCP());
    EXPECT_EQ(change->fromConfiguration, SettingsVPNProtocolConfiguration::wireGuard());
    EXPECT_EQ(change->toConfiguration, SettingsVPNProtocolConfiguration::openVPNTCP());

    const VpnUINotification ui(NEVPNStatus::reasserting, OVVPNProtocol::velqor, OVVPNTransportLayer::tcp, 443,
        VpnConnectionManagerState::autoprotocolIsRunnig, date, true);
    EXPECT_EQ(ui.status, NEVPNStatus::reasserting);
    EXPECT_EQ(ui.vpnProtocol, OVVPNProtocol::velqor);
    EXPECT_EQ(ui.transportProtocol, OVVPNTransportLayer::tcp);
    EXPECT_EQ(ui.port, 443);
    EXPECT_EQ(ui.vpnConnectionManagerState, VpnConnectionManagerState::autoprotocolIsRunnig);
    EXPECT_EQ(ui.connectionDate, date);
    EXPECT_TRUE(ui.isUserIntent);

    // Braces fill the members by position. The neighbouring strings share a type, so the compiler
    // would accept them in a changed order; comparing the third and fourth values catches that.
    const VPNAutoProtocolStartedNotification started{12.5, "192.0.2.1", "IKEv2", "E42"};
    EXPECT_EQ(started.vpnProtocol, "IKEv2");
    EXPECT_EQ(started.errorCode, "E42");
    // A negative attempt number is carried through unchanged rather than clamped or rejected.
    const VPNAutoProtocolFailedNotification failed{-3, "refused"};
    EXPECT_EQ(failed.attempt, -3);
}

TEST(ConnectionEventPayloadsTests, AStateObjectIsCreatedNowAndOnePostedObjectReachesEveryObserver)
{
    const Platform::Date start{5000.0};
    const VpnConnectionStateNotification first(VpnConnectionManagerState::vpnProfileConnecting, true, false, start);
    // Built with the same arguments but a start one second later, so the event dates differ by
    // exactly 5001 - 5000 = 1.0 while the other compared fields match.
    const VpnConnectionStateNotification second(
        VpnConnectionManagerState::vpnProfileConnecting, true, false, start.addingSeconds(1));
    EXPECT_EQ(first.connectionDate, std::nullopt);
    EXPECT_EQ(first.eventDate, start);
    EXPECT_EQ(second.eventDate.secondsSinceReferenceDate - first.eventDate.secondsSinceReferenceDate, 1.0);
    EXPECT_EQ(second.state, first.state);
    EXPECT_EQ(second.isUserIntent, first.isUserIntent);
    EXPECT_EQ(second.isReconnectIntent, first.isReconnectIntent);

    // No date is passed to the next object, so it must take the current time. Reading the clock
    // before and after brackets that moment, and the inclusive comparisons allow for equal
    // readings.
    const auto before = Platform::Date::now();
    const auto state
        = std::make_shared<VpnConnectionStateNotification>(VpnConnectionManagerState::vpnProfileConnected, false, true);
    EXPECT_GE(state->eventDate, before);
    EXPECT_LE(state->eventDate, Platform::Date::now());

    Observer one;
    Observer two;
    post(name, state);
    // Asserted rather than expected, because indexing an empty list below would be undefined.
    // Checking right after post also requires that delivery has finished by the time it returns.
    ASSERT_EQ(one.received.size(), 1u);
    ASSERT_EQ(two.received.size(), 1u);
    // Compares pointers, not contents: both observers must hold the very same object.
    EXPECT_EQ(one.received[0], two.received[0]);
    // Taken by reference, so the writes below change the posted object. One is then read back
    // through the poster's pointer and the other through the second observer's.
    auto& received = *std::static_pointer_cast<VpnConnectionStateNotification>(one.received[0]);
    received.isUserIntent = true;
    received.connectionDate = start;
    EXPECT_TRUE(state->isUserIntent);
    EXPECT_EQ(std::static_pointer_cast<VpnConnectionStateNotification>(two.received[0])->connectionDate, start);
}

TEST(ConnectionEventPayloadsTests, TheStatusIsAskedOfTheConnectionAtEachRead)
{
    const auto connection = std::make_shared<FakeVPNConnection>(NEVPNStatus::connecting);
    const VPNConnectionNotification payload(connection, OVVPNProtocol::wireGuard, OVVPNTransportLayer::udp, 51820, std::nullopt);
    EXPECT_EQ(payload.status(), NEVPNStatus::connecting);
    connection->setStatus(NEVPNStatus::connected);
    EXPECT_EQ(payload.status(), NEVPNStatus::connected);
    // Copying the payload shares the connection instead of freezing its status, so the copy
    // reports the change made after it was taken.
    const auto copy = payload;
    connection->setStatus(NEVPNStatus::disconnecting);
    EXPECT_EQ(copy.status(), NEVPNStatus::disconnecting);

    // A payload without a connection would have nothing to ask for its status, so the constructor
    // refuses null by throwing.
    EXPECT_THROW(VPNConnectionNotification(nullptr, OVVPNProtocol::ike, OVVPNTransportLayer::udp, 500, std::nullopt),
        std::invalid_argument);
}

TEST(ConnectionEventPayloadsTests, AValuePayloadIsCopiedIntoTheNotification)
{
    VpnUINotification ui(NEVPNStatus::connected, OVVPNProtocol::openVPN, OVVPNTransportLayer::udp, 1194,
        VpnConnectionManagerState::vpnProfileConnected, std::nullopt, false);
    Observer observer;
    // make_shared copy-constructs a separate object from ui. The observer's pointer then keeps
    // that object alive once this temporary one is gone.
    post(name, std::make_shared<VpnUINotification>(ui));
    // Changed after posting: the received object must still say 1194 while the local one says 443,
    // which proves they are separate.
    ui.port = 443;
    ASSERT_EQ(observer.received.size(), 1u);
    EXPECT_EQ(std::static_pointer_cast<VpnUINotification>(observer.received[0])->port, 1194);
    EXPECT_EQ(ui.port, 443);
}

} // namespace connection_event_payloads_tests
