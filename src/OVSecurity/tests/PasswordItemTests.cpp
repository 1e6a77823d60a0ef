// Password items on the fake keychain: writes, reads, the duplicate retry, access answers and
// their log lines.

#include "SecurityTestSupport.hpp"

#include "OVSecurity/OVKeychainPasswordItem.hpp"

#include <gtest/gtest.h>

namespace {

using namespace OVSecurity;
using namespace SecurityTestSupport;
namespace K = Platform::Keychain;
using Call = K::FakeKeychain::Call;
using Item = OVKeychainPasswordItem<OVPasswordItemCredentials>;

// For valid input only: an empty account or password gives a result without a value, and
// dereferencing its pointer would be undefined.
OVPasswordItemCredentials credentials(const std::string& account, const std::string& password)
{
    return *OVPasswordItemCredentials::create(account, password).valuePointer();
}

// The fixture's item describes one keychain entry by service and label, not by account, which is
// why a changed account counts as an update of the same entry.
class PasswordItemTest : public FakeKeychainTest {
protected:
    Item item{"Orvanta", "com.orvanta.password", OVKeychainItemAccessibility::afterFirstUnlock, std::nullopt, std::nullopt, nullptr};

    // Puts a first entry in place and then clears the log and the recorded calls, so a test counts
    // only what its own action causes.
    void store(const std::string& account, const std::string& password)
    {
        ASSERT_TRUE(item.setCredentials(credentials(account, password)).isSuccess());
        proxy->clear();
        keychain->clearCalls();
    }
};

// Setting credentials reads the present ones first and compares. The single verbose line is from
// that read; no write may follow.
TEST_F(PasswordItemTest, UnchangedCredentialsWriteNothing)
{
    store("alice", "pw1");
    EXPECT_TRUE(item.setCredentials(credentials("alice", "pw1")).isSuccess());
    EXPECT_EQ(keychain->count(Call::itemUpdate) + keychain->count(Call::itemAdd), 0u);
    EXPECT_EQ(verbose(), std::vector<std::string>{"Password's secret has been successfully extracted"});
    EXPECT_TRUE(errors().empty());
}

// A new password and a new account both change the existing entry in place, so the keychain still
// holds one item afterwards.
TEST_F(PasswordItemTest, ChangedCredentialsUpdateTheOneEntry)
{
    struct Case {
        const char* name;
        std::string account;
        std::string password;
    };
    for (const auto& c : {Case{"new password", "alice", "pw2"}, Case{"new account", "bob", "pw1"}}) {
        SCOPED_TRACE(c.name);
        keychain->setItems({});
        store("alice", "pw1");
        EXPECT_TRUE(item.setCredentials(credentials(c.account, c.password)).isSuccess());
        EXPECT_EQ(keychain->items().size(), 1u);
        EXPECT_EQ(*item.account().valuePointer(), c.account);
        EXPECT_EQ(*item.credentials(true).valuePointer(), credentials(c.account, c.password));
        const auto lines = verbose();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Password has been successfully updated"), lines.end());
        // The update looked the entry up by its old account.
        const auto calls = keychain->calls();
        const auto update = std::find_if(calls.begin(), calls.end(), [](const auto& r) { return r.call == Call::itemUpdate; });
        ASSERT_NE(update, calls.end());
        // The search uses the account found by the lookup. For the second row, looking for "bob"
        // would match nothing, as the entry is still stored under "alice".
        EXPECT_EQ(K::textValue(update->query, K::kSecAttrAccount), "alice");
        // The limit and the return flags belong to the lookup and must be taken out before the
        // query is used for an update.
        EXPECT_EQ(update->query.count("m_Limit") + update->query.count("r_Attributes"), 0u);
    }
}

// If an add meets an entry the lookup did not see, that entry is deleted and the add repeated
// once. A second duplicate is returned to the caller, so the sequence can't loop.
TEST_F(PasswordItemTest, DuplicateOnAddIsDeletedAndAddedOnce)
{
    struct Case {
        const char* name;
        bool secondDuplicate;
        bool success;
        std::size_t adds;
    };
    for (const auto& c : {Case{"retry succeeds", false, true, 2}, Case{"second duplicate is returned", true, false, 2}}) {
        SCOPED_TRACE(c.name);
        keychain->setItems({});
        keychain->clearFailures();
        store("alice", "old");
        // The lookup misses the entry the add then meets.
        keychain->failNext(Call::itemCopyMatching, -25300);
        if (c.secondDuplicate) {
            // Every add now answers duplicate: the first leads to the delete, the second ends the
            // attempt. That makes two adds and one delete, the same counts as in the successful
            // row.
            keychain->failAlways(Call::itemAdd, -25299);
        }
        const auto result = item.setCredentials(credentials("alice", "new"));
        EXPECT_EQ(result.isSuccess(), c.success);
        EXPECT_EQ(keychain->count(Call::itemAdd), c.adds);
        EXPECT_EQ(keychain->count(Call::itemDelete), 1u);
        if (!c.success) {
            EXPECT_EQ(*result.errorPointer(), OVSecurityError::unhandledError(-25299, nullptr));
        } else {
            EXPECT_EQ(*item.credentials(true).valuePointer(), credentials("alice", "new"));
            EXPECT_EQ(verbose().back(), "Password has been successfully saved");
        }
    }
}

// A lookup refused with -25308 means that an entry exists but can't be read. Comparing is
// impossible, so the new values are written straight over it.
TEST_F(PasswordItemTest, InteractionRefusedLookupUpdatesWithoutComparing)
{
    store("alice", "pw1");
    keychain->failNext(Call::itemCopyMatching, -25308);
    EXPECT_TRUE(item.setCredentials(credentials("carol", "pw3")).isSuccess());
    const auto calls = keychain->calls();
    // Exactly the refused lookup and the update, with no second search and no add.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].call, Call::itemUpdate);
    // The old account is unknown here, so the query must not name one; the new account goes into
    // the attributes to be written instead.
    EXPECT_EQ(calls[1].query.count("acct"), 0u);
    EXPECT_EQ(K::textValue(calls[1].attributes, K::kSecAttrAccount), "carol");
    EXPECT_EQ(K::textValue(calls[1].attributes, K::kSecAttrAccessible), "ck");
    // The refused lookup is still logged; no secret was read for an unchanged test.
    EXPECT_EQ(errors().size(), 2u);
    const auto lines = verbose();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Password's secret has been successfully extracted"), 0);
}

// All six operations answer itemNotFound for an empty keychain and differ only in logging:
// deleting is silent, and credentials() follows the flag it is given.
TEST_F(PasswordItemTest, MissingEntryAnswersAndLines)
{
    struct Case {
        const char* name;
        // Returns a copy of the error, because errorPointer points into a temporary result that is
        // gone when the lambda returns.
        std::function<std::optional<OVSecurityError>()> run;
        std::size_t lines;
    };
    const std::vector<Case> cases = {
        {"delete is silent", [&] { return std::optional(*item.deleteItem().errorPointer()); }, 0},
        {"secret is logged", [&] { return std::optional(*item.secretData().errorPointer()); }, 2},
        {"reference is logged", [&] { return std::optional(*item.persistentReference().errorPointer()); }, 2},
        {"account is logged", [&] { return std::optional(*item.account().errorPointer()); }, 2},
        {"credentials when asked not to log", [&] { return std::optional(*item.credentials(false).errorPointer()); }, 0},
        {"credentials when asked to log", [&] { return std::optional(*item.credentials(true).errorPointer()); }, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        proxy->clear();
        EXPECT_EQ(c.run(), OVSecurityError::itemNotFound());
        EXPECT_EQ(errors().size(), c.lines);
    }
}

TEST_F(PasswordItemTest, CredentialsLinesCarryTheCallersPosition)
{
    // The position is passed explicitly so that the log lines name the function that asked, not
    // the one inside the item that noticed the problem.
    SourcePosition caller{"Caller.cpp", "callerFunction", 12};
    item.credentials(true, caller);
    for (const auto& line : proxy->lines()) {
        EXPECT_EQ(line.function, "callerFunction");
    }
    // Guards the loop above, which would pass without checking anything if no line had been
    // logged.
    EXPECT_EQ(proxy->lines().size(), 2u);
}

TEST_F(PasswordItemTest, StoredValuesThatDoNotFit)
{
    store("alice", "pw");
    auto items = keychain->items();
    // Bytes that are not UTF-8 give no password text, so the failure surfaces as credentials that
    // could not be created, with the empty-password error inside.
    items[0].data = K::Bytes{0xff, 0xfe};
    keychain->setItems(items);
    const auto invalid = item.credentials(true);
    EXPECT_EQ(*invalid.errorPointer(),
              OVSecurityError::credentialsInitError(credentialsError(OVPasswordItemCredentials::Error::passswordIsEmpty),
                                                    typeid(OVPasswordItemCredentials)));
    EXPECT_EQ(errors().size(), 1u);

    proxy->clear();
    // Three answers of the wrong type follow: a number for the account, text instead of bytes for
    // the password, and bare bytes where a dictionary is expected. Each has its own error kind.
    keychain->answerNextSearch(0, K::Dictionary{{"acct", std::int64_t{5}}, {"v_Data", K::bytes("secret-value")}});
    EXPECT_EQ(*item.credentials(true).errorPointer(), OVSecurityError::unexpectedAccountData({}));
    keychain->answerNextSearch(0, K::Dictionary{{"acct", std::string("a")}, {"v_Data", std::string("secret-value")}});
    EXPECT_EQ(*item.credentials(true).errorPointer(), OVSecurityError::unexpectedPasswordData({}));
    keychain->answerNextSearch(0, K::Bytes{1});
    EXPECT_EQ(item.account().errorPointer()->kind(), OVSecurityError::Case::unexpectedQueryResultType);
    // Two extraction lines; the wrong result type is not logged; no line shows the secret.
    const auto lines = errors();
    EXPECT_EQ(lines.size(), 2u);
    // The first two answers contained the secret, so their error lines are searched for it.
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("secret-value"), std::string::npos);
    }
}

// The account is checked before the password: with both absent the error is accountIsEmpty. An
// absent value and an empty one are treated alike.
TEST_F(PasswordItemTest, CreatingCredentials)
{
    using E = OVPasswordItemCredentials::Error;
    const std::vector<std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<E>>> table = {
        {"", "pw", E::accountIsEmpty},         {std::nullopt, std::nullopt, E::accountIsEmpty},
        {"a", std::nullopt, E::passswordIsEmpty}, {"a", "", E::passswordIsEmpty},
        {"a", "pw", std::nullopt},
    };
    for (const auto& [account, password, error] : table) {
        const auto result = OVPasswordItemCredentials::create(account, password);
        if (error) {
            EXPECT_EQ(*result.errorPointer(), *error);
        } else {
            EXPECT_EQ(result.valuePointer()->password(), "pw");
            // The password is looked for together with a closing quote, as it would appear if the
            // description printed it as a quoted value.
            EXPECT_EQ(result.valuePointer()->description().find("pw\""), std::string::npos);
        }
    }
}

// Access is decided by comparing the asked path with the paths of the trusted applications in the
// entry's access list.
TEST_F(PasswordItemTest, AccessAnswersFromTheTrustedApplications)
{
    struct Case {
        const char* name;
        std::vector<std::string> applications;
        std::string path;
        bool allowed;
    };
    // The first two rows fix the direction of the match: a trusted "/usr/libexec/neagent-2" begins
    // with the asked path and is accepted, while the shorter "/usr/libexec" is not. In the third,
    // the application's own path allows an unrelated one.
    const std::vector<Case> cases = {
        {"agent by a longer path", {"/usr/libexec/neagent-2"}, "/usr/libexec/neagent", true},
        {"only the agent's folder", {"/usr/libexec"}, "/usr/libexec/neagent", false},
        {"the application for every path", {"/x/Orvanta.app/Contents/MacOS/Orvanta"}, "/anything", true},
        {"someone else", {"/opt/other"}, "/opt/mine", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<K::TrustedApplicationRef> applications;
        for (const auto& path : c.applications) {
            applications.push_back(std::make_shared<const K::TrustedApplication>(K::TrustedApplication{path, K::bytes(path)}));
        }
        auto acl = std::make_shared<const K::ACL>(K::ACL{applications, "d", 0, std::nullopt});
        K::ItemRecord record;
        // The record is built by hand and must carry the item's class, service and label, or the
        // lookup would not find it.
        record.attributes = {{"class", std::string("genp")}, {"svce", item.service()}, {"labl", item.label()}};
        record.access = std::make_shared<const K::Access>(K::Access{std::vector<K::ACLRef>{acl}});
        record.persistentReference = K::bytes("ref");
        keychain->setItems({record});
        EXPECT_EQ(item.isAccessAllowed(c.path), c.allowed);
        // The agent shortcut must agree with the general question asked for the agent's path.
        if (c.path == "/usr/libexec/neagent") {
            EXPECT_EQ(item.isAccessAllowedForNEAgent(), c.allowed);
        }
    }
    // With no entry there is no access list to consult, and the answer is a plain false.
    keychain->setItems({});
    EXPECT_FALSE(item.isAccessAllowedForNEAgent());
}

} // namespace
