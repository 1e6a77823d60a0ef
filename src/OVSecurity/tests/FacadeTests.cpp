// The application's keychain facade on the fake keychain: its edge cases, its log lines and
// its registrations.

#include "SecurityTestSupport.hpp"

#include "OVSecurity/AppKeychainManager.hpp"

#include "OVModels/DirectBuild.hpp"
#include "Support/Coding/CodingErrors.hpp"

#include <gtest/gtest.h>

namespace {

using namespace OVSecurity;
using namespace SecurityTestSupport;
namespace K = Platform::Keychain;
using Call = K::FakeKeychain::Call;
using Case = AppKeychainError::Case;

// The fixture puts a real facade over the fake keychain. Tests act through the facade and use
// store() to look at, or plant, the items beneath it.
class FacadeTest : public FakeKeychainTest {
protected:
    // kDIRECT is shared by the whole process, so the value read at construction is put back even
    // after an early return.
    ~FacadeTest() override { OVModels::kDIRECT = direct; }

    // Gives the kind of an AppKeychainError, or nothing if the operation finishes. An exception of
    // another type is not caught here and fails the test, so it can't pass for a success.
    template <typename F>
    static std::optional<Case> appError(F&& operation)
    {
        try {
            operation();
        } catch (const AppKeychainError& error) {
            return error.kind();
        }
        return std::nullopt;
    }

    // Opens the same service and group as the facade but goes around it, which lets a test read
    // the raw text or store values the facade itself would not write.
    KeychainWrapper store(Service::Kind kind) const { return KeychainWrapper(Service::of(kind).name(), sharedGroup); }
    std::vector<std::string> infos() const { return diag->messages("info"); }

    bool direct = OVModels::kDIRECT.load();
    // The private keychain the assembly makes computes its folder there.
    ScopedEnvironment root{"OV_ROOT", folder.path().string()};
    // Members are built in the order of declaration: the root before the manager, and the manager
    // before the facade that takes it.
    std::shared_ptr<KeychainManager> manager = std::make_shared<KeychainManager>();
    AppKeychainManager facade{manager};
    const OVModels::OVAPITokens tokens{"access-token-value", "renew-token-value"};
};

// Follows one pair through its three states, readable, blank and gone. The last two must stay
// distinguishable for the caller.
TEST_F(FacadeTest, TokenPairThroughCleaningAndRemoval)
{
    facade.saveTokens(tokens);
    EXPECT_EQ(facade.getTokens(), tokens);
    const auto stored = store(Service::Kind::tokensKey)["TokensKey"];
    ASSERT_TRUE(stored.has_value());
    // Comparing parsed JSON rather than text keeps the check independent of key order and spacing.
    EXPECT_EQ(nlohmann::json::parse(*stored),
              (nlohmann::json{{"token", "access-token-value"}, {"renewToken", "renew-token-value"}}));

    // Cleaning overwrites the value but keeps the item, so reading reports tokensIsBlank and
    // leaves an info line. After removal the item is not there, and the answer is
    // tokensItemNotFound without a line.
    facade.cleanTokens();
    EXPECT_EQ(appError([&] { facade.getTokens(); }), Case::tokensIsBlank);
    EXPECT_EQ(infos(), std::vector<std::string>{"[AppKeychainManager] apiTokens is blank"});

    facade.removeTokens();
    diag->clear();
    EXPECT_EQ(appError([&] { facade.getTokens(); }), Case::tokensItemNotFound);
    EXPECT_TRUE(infos().empty());
}

TEST_F(FacadeTest, UndecodableTokensThrowTheDecodersErrorWithoutQuotingTheText)
{
    // Three ways to be undecodable: JSON cut off before its closing brace, an object without
    // renewToken, and an array where an object is expected. Each carries the marker text that must
    // not appear in the error.
    for (const std::string text : {"{\"token\":\"leaked-secret\"", "{\"token\":\"leaked-secret\"}", "[\"leaked-secret\"]"}) {
        SCOPED_TRACE(text);
        store(Service::Kind::tokensKey).set(text, "TokensKey");
        try {
            facade.getTokens();
            ADD_FAILURE() << "decoded";
        } catch (const Support::Coding::DecodingError& error) {
            EXPECT_EQ(std::string(error.what()).find("leaked-secret"), std::string::npos) << error.what();
        }
    }
    // The error is handed to the caller only; the facade adds no log entry of its own.
    EXPECT_TRUE(diag->entries().empty());
}

// A password reference has three outcomes: no item, an item whose value was blanked by cleaning,
// and a usable reference. The VPN service and the dedicated IP credentials are both taken through
// them.
TEST_F(FacadeTest, PasswordReferences)
{
    EXPECT_EQ(appError([&] { facade.getVpnServicePswRef(); }), Case::passwordStringIsNotFound);
    store(Service::Kind::vpnCrediantials).set(std::string("vpn-pw"), "vpn-user");
    const auto reference = facade.getVpnServicePswRef();
    EXPECT_FALSE(reference.empty());
    // The item survives cleaning and could still be referenced, so the facade has to look at the
    // value to report passwordRefIsBlank.
    facade.cleanVpnService();
    EXPECT_EQ(appError([&] { facade.getVpnServicePswRef(); }), Case::passwordRefIsBlank);

    facade.save(OVAPIDedicatedIPVPNCredentials{"DedicatedUser", "dip-pw"});
    EXPECT_EQ(store(Service::Kind::dedicatedIpCredentials)["DedicatedUser"], "dip-pw");
    EXPECT_FALSE(facade.getDedicatedIpCredentialsPswRef("DedicatedUser").empty());
    // The account is matched with its case: "dedicateduser" does not find "DedicatedUser".
    EXPECT_EQ(appError([&] { facade.getDedicatedIpCredentialsPswRef("dedicateduser"); }), Case::passwordStringIsNotFound);
    facade.cleanDedicatedIpCredentials();
    EXPECT_EQ(appError([&] { facade.getDedicatedIpCredentialsPswRef("DedicatedUser"); }), Case::passwordRefIsBlank);
    // Removal, unlike the cleaning above, deletes the item, so the same question now ends in
    // passwordStringIsNotFound.
    facade.removeDedicatedIpVpnCredentials();
    EXPECT_EQ(appError([&] { facade.getDedicatedIpCredentialsPswRef("DedicatedUser"); }), Case::passwordStringIsNotFound);
}

TEST_F(FacadeTest, VpnServiceAccount)
{
    const std::string missing = "[AppKeychainManager] vpn service item key not exist";
    EXPECT_FALSE(facade.getVpnServiceAccountUsername().has_value());
    EXPECT_FALSE(facade.getVpnServiceAccount().has_value());
    // One line for each of the two questions above. The reference variant that follows throws
    // instead of returning an empty optional.
    EXPECT_EQ(infos(), (std::vector<std::string>{missing, missing}));
    EXPECT_EQ(appError([&] { facade.getVpnServiceAccountRef(); }), Case::accountIsNotFound);

    store(Service::Kind::vpnCrediantials).set(std::string("vpn-pw"), "vpn-user");
    diag->clear();
    EXPECT_EQ(facade.getVpnServiceAccountUsername(), "vpn-user");
    EXPECT_EQ(facade.getVpnServiceAccount(), std::make_pair(std::string("vpn-user"), std::string("vpn-pw")));
    EXPECT_TRUE(infos().empty());

    // The store must hold a single account for the next question. Without this the earlier
    // "vpn-user" would stand beside the blank one and could be the account found.
    store(Service::Kind::vpnCrediantials).removeAll();
    store(Service::Kind::vpnCrediantials).set(std::string("x"), " ");
    EXPECT_EQ(appError([&] { facade.getVpnServiceAccountRef(); }), Case::accountRefIsBlank);
}

TEST_F(FacadeTest, TokenWritesAttachAccessOnlyOutsideTheDirectBuild)
{
    struct Row {
        bool direct;
        // A lower bound, not an exact count, since other searches of a write may have the same
        // shape.
        std::size_t existenceQuestions;
        bool access;
    };
    for (const auto row : {Row{true, 0, false}, Row{false, 1, true}}) {
        SCOPED_TRACE(row.direct);
        OVModels::kDIRECT = row.direct;
        // Starting from an empty keychain makes each round add its item, so the item's access
        // comes from this round's write.
        keychain->setItems({});
        keychain->clearCalls();
        facade.saveTokens(tokens);
        std::size_t questions = 0;
        for (const auto& call : keychain->calls()) {
            // The existence question asks with the UI allowed and without wanting anything back.
            if (call.call == Call::itemCopyMatching && call.query.count("u_AuthUI") == 0 && call.query.count("r_Data") == 0 &&
                call.query.count("r_Attributes") == 0 && row.direct == false) {
                ++questions;
            }
        }
        EXPECT_GE(questions, row.existenceQuestions);
        EXPECT_EQ(keychain->count(Call::trustedApplicationCreateFromPath) > 0, row.access);
        // Asserted, because the next line indexes the first item.
        ASSERT_EQ(keychain->items().size(), 1u);
        EXPECT_EQ(keychain->items()[0].access != nullptr, row.access);
    }
}

TEST_F(FacadeTest, OlderTokenPair)
{
    EXPECT_FALSE(facade.getOldTokens().has_value());
    EXPECT_TRUE(diag->entries().empty());
    facade.saveOldTokens(tokens);
    EXPECT_EQ(infos(), std::vector<std::string>{"🪵 saved old token item to blank"});
    EXPECT_EQ(facade.getOldTokens(), tokens);
    // A blank older pair reads as no pair at all, whereas getTokens throws for a blank value.
    store(Service::Kind::tokens).set(std::string(" "), "Tokens");
    EXPECT_FALSE(facade.getOldTokens().has_value());
    EXPECT_THROW(facade.getTokens(), AppKeychainError) << "the two pairs are apart";
}

// These operations return nothing and do not throw when the keychain refuses. The log line is the
// only trace, so it has to name the status, the service and the account, and must not carry the
// value.
TEST_F(FacadeTest, DroppedErrorsLeaveOneLineWithoutTheValue)
{
    CustomLocationKeychainManager locations(manager);
    keychain->failAlways(Call::itemAdd, -25308);
    locations.saveCustomLocation("home", "config-secret-text");
    auto lines = errors();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("-25308"), std::string::npos);
    EXPECT_NE(lines[0].find(mainIdentifier + ".custom.home"), std::string::npos);
    // The account is named "config", which is also how the value begins. The check that follows,
    // for the full value, makes sure the match does not come from the secret.
    EXPECT_NE(lines[0].find("config"), std::string::npos);
    EXPECT_EQ(lines[0].find("config-secret-text"), std::string::npos);
    keychain->clearFailures();

    locations.saveCustomLocation("home", "config-text");
    EXPECT_EQ(locations.getCustomLocationConfig("home"), "config-text");
    // Two different removals fail here, a custom location and the user credentials, and each
    // accounts for one of the two lines expected.
    keychain->failAlways(Call::itemDelete, -25291);
    proxy->clear();
    locations.removeCustomLocation("home");
    facade.removeUserCredentials();
    EXPECT_EQ(errors().size(), 2u);
    keychain->clearFailures();
    locations.removeCustomLocation("home");
    EXPECT_FALSE(locations.getCustomLocationConfig("home").has_value());

    store(Service::Kind::userCredentials).set(std::string("a-secret"), "a");
    // Cleaning user credentials first overwrites each value with a blank and then removes the
    // items. With updates refused the first step logs one line, and the removal must still run,
    // which the empty key list at the end confirms.
    keychain->failAlways(Call::itemUpdate, -25308);
    proxy->clear();
    facade.cleanUserCredentials();
    lines = errors();
    ASSERT_EQ(lines.size(), 1u) << "the failing write; the removal that follows succeeds";
    EXPECT_EQ(lines[0].find("a-secret"), std::string::npos);
    EXPECT_TRUE(store(Service::Kind::userCredentials).allKeys().empty());
}

// Resolving a type twice must give the same pointer, otherwise parts of the application would work
// on separate objects.
TEST_F(FacadeTest, AssemblyRegistersOneInstanceEach)
{
    Support::Container container;
    SecurityAssembly().assemble(container);
    const auto facade1 = container.resolve<AppKeychainManager>();
    const auto facade2 = container.resolve<AppKeychainManager>();
    EXPECT_EQ(facade1, facade2);
    // The facade must hold the very manager the container hands out, not a second one made for it.
    EXPECT_EQ(facade1->keychainManager(), container.resolve<KeychainManager>());
    EXPECT_EQ(container.resolve<CustomLocationKeychainManager>(), container.resolve<CustomLocationKeychainManager>());
    const auto mtls = container.resolve<MTLSKeychain>();
    EXPECT_EQ(mtls, container.resolve<MTLSKeychain>());
    // The interface is served by a PrivateKeychain, and the cast is needed to reach its name.
    EXPECT_EQ(std::dynamic_pointer_cast<PrivateKeychain>(mtls)->named(), ".mmm");
}

} // namespace
