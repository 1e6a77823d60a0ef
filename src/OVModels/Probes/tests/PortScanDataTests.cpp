/*
 * These tests convert PortScanData to its stored entity and back, first in memory and then through
 * a database file in a temporary directory. The entity holds the layer as text and the port as a
 * wider integer, so it can carry values that PortScanData cannot, and the tests fix what happens
 * to those: unknown layer text becomes udp, while a port out of range throws.
 */
#include "OVModels/Database/Realm.hpp"
#include "OVModels/Database/RealmError.hpp"
#include "OVModels/Probes/PortScanData.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

namespace {

using OVModels::OVVPNTransportLayer;
using OVModels::PortScanData;
using OVModels::PortScanDataEntity;

TEST(PortScanData, ConvertsBothWays)
{
    struct Row {
        PortScanData value;
        const char* layer;
    };
    const Row rows[] = {
        {{OVVPNTransportLayer::tcp, 443, true}, "tcp"},
        {{OVVPNTransportLayer::udp, 1194, false}, "udp"},
        {{OVVPNTransportLayer::udp, 0, true}, "udp"},
        {{OVVPNTransportLayer::tcp, 65535, false}, "tcp"},
    };
    for (const auto& row : rows) {
        const PortScanDataEntity entity(row.value);
        EXPECT_EQ(entity.transportLayer(), row.layer);
        EXPECT_EQ(entity.port(), row.value.port);
        EXPECT_EQ(entity.isAvailable(), row.value.isAvailable);
        EXPECT_EQ(PortScanData(entity), row.value);
    }

    // A default entity has empty layer text, yet it converts without an error and yields udp on
    // port 0.
    const PortScanDataEntity blank;
    EXPECT_EQ(blank.transportLayer(), "");
    EXPECT_EQ(blank.port(), 0);
    EXPECT_FALSE(blank.isAvailable());
    EXPECT_EQ(PortScanData(blank), PortScanData(OVVPNTransportLayer::udp, 0, false));

    // Only the exact text is tcp.
    for (const char* text : {"TCP", "tcp ", "", "udp", "quic"}) {
        PortScanDataEntity e;
        e.setTransportLayer(text);
        EXPECT_EQ(PortScanData(e).type, OVVPNTransportLayer::udp) << text;
    }
}

TEST(PortScanData, RealFileRoundTripAndPortsOutsideTheRange)
{
    TestSupport::TempRoot root;
    OVModels::RealmConfiguration config;
    config.fileURL = root.path() / "probes.sqlite";
    config.objectTypes = {PortScanDataEntity::schema()};
    const std::vector<PortScanData> values{{OVVPNTransportLayer::tcp, 443, true}, {OVVPNTransportLayer::udp, 65535, false},
                                           {OVVPNTransportLayer::tcp, 443, true}};
    {
        // The enclosing block ends this handle's life before the file is opened again, so the
        // reads below do not go through the handle that wrote.
        auto realm = OVModels::Realm::open(config);
        realm->write([&] {
            for (const auto& v : values) {
                PortScanDataEntity e(v);
                realm->add(e);
            }
            // Cutting these to 16 bits would give 65535, 0 and 0, all plausible ports, so a silent
            // narrowing would go unnoticed without the expected throw.
            for (const std::int64_t port : {std::int64_t{-1}, std::int64_t{65536}, std::int64_t{1} << 40}) {
                PortScanDataEntity bad(PortScanData(OVVPNTransportLayer::udp, 1, true));
                // The setter and the write both take the bad port; only the conversion back
                // rejects it.
                bad.setPort(port);
                realm->add(bad);
            }
        });
    }
    auto realm = OVModels::Realm::open(config);
    const auto stored = realm->objects<PortScanDataEntity>();
    ASSERT_EQ(stored.size(), values.size() + 3);
    // Keyless: equal values stay two objects.
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(PortScanData(stored[i]), values[i]);
    }
    // The three bad rows were added last, so this relies on objects coming back in insertion
    // order.
    for (std::size_t i = values.size(); i < stored.size(); ++i) {
        try {
            (void)PortScanData(stored[i]);
            // Reached only if the conversion did not throw; the failure is recorded and the
            // remaining ports are still tried.
            ADD_FAILURE() << stored[i].port();
        } catch (const OVModels::RealmError& e) {
            EXPECT_EQ(e.code(), OVModels::RealmError::Code::invalidStoredValue);
        }
    }
}

} // namespace
