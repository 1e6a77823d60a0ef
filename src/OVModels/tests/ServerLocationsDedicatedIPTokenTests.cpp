// The stored dedicated-IP token on real database files, reopened: its location by record type,
// the token as primary key, and no token in a printable form or a database error.

#include "OVModels/ServerLocations/DedicatedIPToken.hpp"

#include "OVModels/Database/Realm.hpp"
#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace dedicated_ip_token_tests {

using namespace OVModels;

// Serves as the token of each stored object, and so as its primary key. It occurs in no other
// field, so finding it in a message means the key was quoted.
const std::string sentinel = "SENTINEL-SECRET-5c1e77";

// Builds a location whose type and host vary while the rest is fixed. The random id lets a test
// tell which of two locations ended up in the database.
std::shared_ptr<OVAPICluster> location(const char* type, const std::string& host)
{
    auto record = std::make_shared<OVAPICluster>();
    record->id = Support::UUID::random();
    record->type = type;
    record->countryCode = "US";
    record->country = "United States";
    record->location = "Miami";
    record->connectionName = host;
    record->load = 7;
    record->dedicatedServer = std::make_shared<OVAPIDedicatedServer>(OVAPIDedicatedServer{"203.0.113.9", "server-9"});
    return record;
}

OVAPIDedicatedIPToken apiToken(OVAPIClusterRef cluster)
{
    OVAPIDedicatedIPToken token;
    token.token = sentinel;
    token.cluster = std::move(cluster);
    token.userId = Support::UUID::random();
    // A quarter has an exact binary floating-point form, so the date can be compared for equality
    // after being stored without allowing for rounding.
    token.validTill = Platform::Date{789012.25};
    return token;
}

// Gives each test its own directory and database file. store writes through a handle of its own,
// and reopened opens the same file again and looks the token up, so the two steps share the path
// from open and no object.
class DedicatedIPTokenTest : public ::testing::Test {
protected:
    std::shared_ptr<Realm> open()
    {
        RealmConfiguration configuration;
        configuration.fileURL = root.path() / "tokens.db";
        configuration.schemaVersion = 1;
        configuration.objectTypes = {DedicatedIPToken::schema(), LocationCluster::schema(), UnrestrictedServer::schema()};
        return Realm::open(configuration);
    }
    void store(DedicatedIPToken object)
    {
        // This local handle hides the member of the same name, so storing leaves the fixture's
        // handle as it was.
        auto realm = open();
        realm->write([&] { realm->add(object); });
    }
    std::optional<DedicatedIPToken> reopened(const std::string& token)
    {
        // Kept in the member so that a test can go on to write through the same handle its object
        // was read from. Each call replaces the previous handle.
        realm = open();
        return realm->object<DedicatedIPToken>(token);
    }

    // Declared before the handle and therefore destroyed after it, so the fixture lets go of the
    // database before its directory goes.
    TestSupport::TempRoot root;
    std::shared_ptr<Realm> realm;
};

TEST_F(DedicatedIPTokenTest, TheReservedLocationIsStoredByRecordType)
{
    auto doubleWithTransit = location("double", "us-mia-d1.example.net");
    // The transit location hangs on the reserved one. Just this case has two locations, and it is
    // the one expected to store an exit.
    doubleWithTransit->transitCluster = location("transit", "ca-tor-t1.example.net");
    // The record type decides what is stored: generic and static both become dedicated_ip, while
    // double stays double. A double gets an exit location just when it comes with a transit
    // location.
    const struct {
        const char* name;
        OVAPIClusterRef cluster;
        std::optional<std::string> account;
        const char* storedType;
        bool hasExit;
    } cases[] = {
        {"generic", location("generic", "us-mia-g1.example.net"), "account-1", "dedicated_ip", false},
        {"static", location("static", "us-mia-s1.example.net"), std::nullopt, "dedicated_ip", false},
        {"double alone", location("double", "us-mia-d2.example.net"), "account-2", "double", false},
        {"double with transit", doubleWithTransit, std::nullopt, "double", true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Kept for the comparisons below, because its userId is random and could not be written as
        // a constant.
        const auto record = apiToken(row.cluster);
        store(DedicatedIPToken(record, row.account));

        const auto stored = reopened(sentinel);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->token(), sentinel);
        EXPECT_EQ(stored->userId(), record.userId);
        EXPECT_EQ(stored->validTill(), record.validTill);
        EXPECT_EQ(stored->keychainAccount(), row.account);
        const auto cluster = stored->cluster();
        ASSERT_TRUE(cluster);
        EXPECT_EQ(cluster->type(), row.storedType);
        EXPECT_FALSE(cluster->userCreatedLocation());
        EXPECT_EQ(cluster->exitLocation().has_value(), row.hasExit);
        if (!row.hasExit) {
            // Without an exit, the stored location is the reserved one itself, with its id and
            // dedicated address.
            EXPECT_EQ(cluster->id(), row.cluster->id.uuidString());
            EXPECT_EQ(cluster->dedicatedServerIp(), "203.0.113.9");
        } else {
            // With a transit location the roles turn round: the stored cluster takes the transit
            // location's id, and the reserved double location becomes its exit, here
            // us-mia-d1.example.net.
            EXPECT_EQ(cluster->id(), row.cluster->transitCluster->id.uuidString());
            EXPECT_EQ(cluster->exitLocation()->hostname(), "us-mia-d1.example.net");
        }
        // The same token stored again replaces its row.
        EXPECT_EQ(realm->objects<DedicatedIPToken>().size(), 1u);
    }
}

TEST_F(DedicatedIPTokenTest, DefaultsAndALocationDeletedUnderTheToken)
{
    const DedicatedIPToken defaults;
    EXPECT_EQ(defaults.token(), "");
    EXPECT_FALSE(defaults.cluster() || defaults.userId() || defaults.keychainAccount());
    EXPECT_EQ(defaults.validTill(), Platform::Date{});

    store(DedicatedIPToken(apiToken(location("generic", "us-mia-g1.example.net")), std::nullopt));
    auto stored = reopened(sentinel);
    // Makes sure there is a location to delete; otherwise the dereference below would be invalid
    // and an empty link at the end would prove nothing.
    ASSERT_TRUE(stored && stored->cluster());
    realm->write([&] {
        auto cluster = *stored->cluster();
        realm->remove(cluster);
    });
    // Looks the token up again instead of using the earlier object, so the result reflects what
    // the database holds.
    const auto after = reopened(sentinel);
    ASSERT_TRUE(after);
    // Deleting the location empties the link but leaves the token's row, so a reader of cluster()
    // has to expect nothing even for a token stored with one.
    EXPECT_FALSE(after->cluster());
    EXPECT_EQ(after->token(), sentinel);
}

TEST_F(DedicatedIPTokenTest, NoTokenInPrintableFormsOrDatabaseErrors)
{
    DedicatedIPToken free(apiToken(location("generic", "us-mia-g1.example.net")), "account");
    // The description shows whether the object is stored, and masks the token in both states.
    EXPECT_EQ(free.description(), "DedicatedIPToken(token: ***, stored: false)");
    EXPECT_EQ(::testing::PrintToString(free).find(sentinel), std::string::npos);

    store(free);
    auto stored = *reopened(sentinel);
    EXPECT_EQ(::testing::PrintToString(stored), "DedicatedIPToken(token: ***, stored: true)");

    // Errors about the object name its class; none quotes the key.
    const auto expectError = [](RealmError::Code code, const std::function<void()>& action, bool namesClass = true) {
        try {
            action();
            ADD_FAILURE() << "no error";
        } catch (const RealmError& error) {
            EXPECT_EQ(error.code(), code);
            const std::string message = error.what();
            EXPECT_EQ(message.find(sentinel), std::string::npos) << message;
            if (namesClass) {
                EXPECT_NE(message.find("DedicatedIPToken"), std::string::npos) << message;
            }
        }
    };
    // The primary key of a stored object is fixed. The error thrown inside the block must come out
    // of write for expectError to see it.
    expectError(RealmError::Code::primaryKeyChange, [&] { realm->write([&] { stored.setToken("other"); }); });
    // Called outside a write block, which is refused before any change. This error is not required
    // to name the class.
    expectError(RealmError::Code::notInWriteTransaction, [&] { stored.setKeychainAccount("x"); }, false);
    // Also shows that the failed write above did not leave its transaction open, since a new one
    // can start on the same handle.
    realm->write([&] { realm->remove(stored); });
    // The C++ object outlives its row, and reading a field of it then throws instead of giving an
    // old value.
    expectError(RealmError::Code::objectInvalidated, [&] { (void)stored.validTill(); });
    EXPECT_FALSE(reopened(sentinel));
}

} // namespace dedicated_ip_token_tests
