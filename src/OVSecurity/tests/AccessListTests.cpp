// Access objects, their lists and trusted applications, and the application-and-extension
// access list a store gets in either distribution.

#include "SecurityTestSupport.hpp"

#include "OVSecurity/KeychainManager.hpp"
#include "OVSecurity/OVSecurityAccess.hpp"

#include "OVModels/DirectBuild.hpp"

#include <gtest/gtest.h>

namespace {

using namespace OVSecurity;
using namespace SecurityTestSupport;
namespace K = Platform::Keychain;
using Call = K::FakeKeychain::Call;

// Several tests here write the process-wide kDIRECT flag, so the fixture remembers its value and
// puts it back for the tests that run later in the same process.
class AccessListTest : public FakeKeychainTest {
protected:
    // Restoring in the destructor rather than at the end of a test also covers a test that a
    // failed ASSERT leaves early.
    ~AccessListTest() override { OVModels::kDIRECT = direct; }
    // The initializer runs while the fixture is built, before the test body, so it holds the value
    // from before any change made here.
    bool direct = OVModels::kDIRECT.load();
};

// An empty application list is answered with an empty optional before the keychain is asked for
// anything, and it does not count as an error worth a log line.
TEST_F(AccessListTest, NoApplicationsMakeNoAccessAndNoCall)
{
    EXPECT_FALSE(OVSecurityAccess::make(std::vector<OVSecurityTrustedApplication>{}, "descriptor").has_value());
    EXPECT_TRUE(keychain->calls().empty());
    EXPECT_TRUE(errors().empty());
}

TEST_F(AccessListTest, NewAccessTrustsExactlyTheGivenApplicationsInOrder)
{
    // An empty path stands for the calling process: the fake answers with its callerPath, which is
    // what the first application is compared with below.
    const auto self = OVSecurityTrustedApplication::make(std::optional<std::string>{});
    const auto other = OVSecurityTrustedApplication::make(std::optional<std::string>("/opt/plugin"));
    ASSERT_TRUE(self && other);
    const auto access = OVSecurityAccess::make({*self, *other}, "svc");
    ASSERT_TRUE(access.has_value());
    ASSERT_EQ(access->aclsList.size(), 1u);
    const auto& acl = access->aclsList[0];
    EXPECT_EQ(acl.aclDescription, "svc");
    EXPECT_EQ(acl.promptSelector, 0);
    EXPECT_EQ(acl.authorizations, std::vector<std::string>{"ACLAuthorizationDecrypt"});
    // The size is asserted before indexing. Position matters as well as content: the caller comes
    // first and the plug-in second, as they were passed.
    ASSERT_EQ(acl.applicationList.size(), 2u);
    EXPECT_EQ(acl.applicationList[0].dataString, keychain->callerPath);
    EXPECT_EQ(acl.applicationList[1].dataString, "/opt/plugin");
}

TEST_F(AccessListTest, AbsentPartsReadAsEmpty)
{
    keychain->authorizationsAnswer = std::optional<std::vector<std::string>>{};
    // Only the prompt selector carries a value. Reading it back as 3 shows that it is copied,
    // while the absent applications and description turn into an empty list and an empty string
    // instead of failing.
    auto acl = std::make_shared<const K::ACL>(K::ACL{std::nullopt, std::nullopt, 3, std::nullopt});
    const auto read = OVSecurityACL::make(acl);
    EXPECT_TRUE(read.applicationList.empty());
    EXPECT_EQ(read.aclDescription, "");
    EXPECT_EQ(read.promptSelector, 3);
    EXPECT_TRUE(read.authorizations.empty());
}

TEST_F(AccessListTest, TrustedApplicationTextsWithAndWithoutUtf8)
{
    // The byte 0xff can't occur in UTF-8, so this application has data but no text. The next one
    // has no data at all. Both describe themselves as Unknown, and only the data member tells them
    // apart.
    keychain->applicationData["/opt/bad"] = K::Bytes{0xff, 0xfe};
    keychain->applicationData["/opt/none"] = std::nullopt;
    const auto good = OVSecurityTrustedApplication::make(std::optional<std::string>("/opt/good"));
    const auto bad = OVSecurityTrustedApplication::make(std::optional<std::string>("/opt/bad"));
    const auto none = OVSecurityTrustedApplication::make(std::optional<std::string>("/opt/none"));
    EXPECT_EQ(good->description(), "<SecTrustedApplication /opt/good>: /opt/good");
    EXPECT_EQ(bad->description(), "<SecTrustedApplication /opt/bad>: Unknown");
    EXPECT_TRUE(bad->data.has_value());
    EXPECT_FALSE(none->data.has_value());
    EXPECT_EQ(none->description(), "<SecTrustedApplication /opt/none>: Unknown");
}

// Making a trusted application creates it and then copies its data. The rows fail one step or the
// other and expect the status to arrive as the matching OVSecurityError inside an exception.
TEST_F(AccessListTest, FailingCallsAreLoggedAndThrownMapped)
{
    struct Case {
        const char* name;
        Call call;
        K::OSStatus status;
        OVSecurityError expected;
        // Expected error lines: a status that has a system text gives two, one without a text
        // gives one.
        std::size_t lines;
    };
    // The last row's status works out to -4961. It has no text, so the error keeps the bare number
    // with a null message and one line is logged.
    const std::vector<Case> cases = {
        {"missing item is logged too", Call::trustedApplicationCreateFromPath, -25300, OVSecurityError::itemNotFound(), 2},
        {"refused", Call::trustedApplicationCopyData, -25293, OVSecurityError::authenticationFailed(), 2},
        {"no text for the status", Call::trustedApplicationCreateFromPath, -4960 - 1, OVSecurityError::unhandledError(-4961, nullptr),
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lines of the previous row would otherwise be added to this row's count.
        proxy->clear();
        keychain->failNext(c.call, c.status);
        try {
            OVSecurityTrustedApplication::make(std::optional<std::string>("/opt/x"));
            // Reached only when nothing was thrown. ADD_FAILURE records the failure without
            // throwing, so the handler below can't swallow it.
            ADD_FAILURE() << "no error";
        } catch (const OVSecurityException& error) {
            EXPECT_EQ(error.error(), c.expected);
        }
        EXPECT_EQ(errors().size(), c.lines);
    }
}

TEST_F(AccessListTest, ItemFoundByQueryWithoutResultIsAnUnloggedError)
{
    // Status 0 with an empty result is a search that claims success and hands over no item. The
    // code has to turn that into an error of its own, here -67694.
    keychain->answerNextSearch(0, std::monostate{});
    try {
        OVSecurityKeychainItem::make({{"svce", std::string("s")}});
        ADD_FAILURE() << "no error";
    } catch (const OVSecurityException& error) {
        EXPECT_EQ(error.error(), OVSecurityError::unhandledError(-67694, nullptr));
    }
    EXPECT_TRUE(errors().empty());
    // The search is the first recorded call. It must ask for one match and for a reference, and it
    // must leave out the account because the caller gave only a service.
    const auto query = keychain->calls().front().query;
    EXPECT_EQ(K::textValue(query, K::kSecMatchLimit), std::string(K::kSecMatchLimitOne));
    EXPECT_TRUE(K::flagValue(query, K::kSecReturnRef));
    EXPECT_EQ(query.count("acct"), 0u);
}

TEST_F(AccessListTest, StorePermissionsFollowTheDistribution)
{
    KeychainManager manager;
    const KeychainWrapper store("svc", sharedGroup);
    struct Case {
        bool direct;
        bool access;
    };
    // The rows are mirror images: a direct build adds no access list and makes no keychain call,
    // the other build does both.
    for (const auto c : {Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(c.direct);
        OVModels::kDIRECT = c.direct;
        // Emptied for each round, because the check on calls() below must speak of this round
        // alone.
        keychain->clearCalls();
        const auto result = manager.setupAppAndExtensionPermissions(store);
        EXPECT_EQ(result.extraAttributes().count("acls") == 1, c.access);
        EXPECT_EQ(keychain->calls().empty(), c.direct);
        // Only this round has an "acls" entry; at() would throw in the direct one.
        if (c.access) {
            // No plug-in is installed beside this test: only the caller is trusted.
            const auto access = std::get<K::AccessRef>(result.extraAttributes().at("acls"));
            ASSERT_EQ(access->acls->size(), 1u);
            const auto& applications = *access->acls->front()->applications;
            ASSERT_EQ(applications.size(), 1u);
            EXPECT_EQ(applications.front()->path, keychain->callerPath);
            EXPECT_EQ(access->acls->front()->description, "svc");
        }
    }
}

// Failing to build the access list is not fatal to the caller: the error is logged and the store
// comes back without an "acls" attribute.
TEST_F(AccessListTest, AFailingTrustedApplicationLeavesTheStoreAsItWas)
{
    OVModels::kDIRECT = false;
    keychain->failNext(Call::trustedApplicationCreateFromPath, -25308);
    const auto result = KeychainManager().setupAppAndExtensionPermissions(KeychainWrapper("svc"));
    EXPECT_EQ(result.extraAttributes().count("acls"), 0u);
    EXPECT_EQ(errors().size(), 2u);
    // The earlier injected failure is used up, so this time the trusted application is created and
    // the step after it, making the access object, is the one that fails.
    keychain->failNext(Call::accessCreate, -50);
    EXPECT_EQ(KeychainManager().setupAppAndExtensionPermissions(KeychainWrapper("svc")).extraAttributes().count("acls"), 0u);
}

} // namespace
