// A user whose subscriptions repeat an id is stored with one subscription object per id, holding
// the later one's fields, on a real file reopened.

#include "OVModels/Account/UserObjects.hpp"
#include "OVModels/Database/Realm.hpp"

#include "tests/support/TempRoot.hpp"

#include <gtest/gtest.h>

#include <string>

namespace AccountSharedSubscriptionsTests {

using namespace OVModels;

// Only id, name and expiry vary between the entries, so a stored object's name and date tell which
// entry supplied its fields.
OVUser::Subscription subscription(const Support::UUID& id, const std::string& name, double expires)
{
    OVUser::Subscription value;
    value.id = id;
    value.name = name;
    value.isActive = true;
    value.expirationDate = Platform::Date{expires};
    value.frequency = 1;
    value.frequencyUnit = FrequencyUnit::month;
    return value;
}

// Stores three entries with two distinct ids, reopens the file and reads the user back.
TEST(AccountSharedSubscriptions, SubscriptionsRepeatingAnIdAreOneObjectWithTheLaterFields)
{
    // Declared before any realm, so it is destroyed after them and the directory outlives the open
    // file.
    TestSupport::TempRoot root;
    RealmConfiguration configuration;
    configuration.fileURL = root.path() / "account.realm";
    configuration.schemaVersion = 1;
    configuration.objectTypes = accountObjectSchemas();

    const auto repeated = Support::UUID::random();
    const auto other = Support::UUID::random();
    OVUser user;
    user.id = Support::UUID::random();
    user.username = "user@example.com";
    user.subscriptions = {subscription(repeated, "first", 100), subscription(other, "other", 200),
                          subscription(repeated, "later", 300)};
    {
        // The inner scope releases this realm before the second open, so the checks read what
        // reached the file.
        auto realm = Realm::open(configuration);
        realm->write([&] {
            auto object = User::fromOVUser(user);
            realm->add(object);
        });
    }
    auto realm = Realm::open(configuration);
    // Three entries went in, but the repeated id shares one object.
    EXPECT_EQ(realm->objects<UserSubscription>().size(), 2u);
    const auto stored = realm->object<User>(user.id.uuidString());
    ASSERT_TRUE(stored);
    const auto back = ovUserFrom(*stored);
    // The user's list still has three entries: sharing an object drops neither a position nor the
    // order.
    ASSERT_EQ(back.subscriptions.size(), 3u);
    // Positions 0 and 2 refer to the same object, so the entry added as "first" with date 100 now
    // reads "later" with 300.
    for (const auto index : {0u, 2u}) {
        EXPECT_EQ(back.subscriptions[index].id, repeated);
        EXPECT_EQ(back.subscriptions[index].name, "later");
        EXPECT_EQ(back.subscriptions[index].expirationDate, Platform::Date{300});
    }
    EXPECT_EQ(back.subscriptions[1].name, "other");
}

} // namespace AccountSharedSubscriptionsTests
