// Status mapping and its log lines, the query builders, error equality and texts.

#include "SecurityTestSupport.hpp"

#include "OVSecurity/OVKeychainItem.hpp"
#include "OVSecurity/OVKeychainPasswordItem.hpp"

#include <gtest/gtest.h>

namespace {

using namespace OVSecurity;
using namespace SecurityTestSupport;
namespace K = Platform::Keychain;

// Builds a password item with fixed service, accessibility and group, so that tests vary just the
// label. The default label is the text the status table expects after NSLocalizedRecoveryOptions;
// changing it breaks those lines.
std::shared_ptr<const OVKeychainItem> item(const std::string& label = "Orvanta VPN")
{
    return std::make_shared<OVKeychainPasswordItem<OVPasswordItemCredentials>>(
        label, "svc", OVKeychainItemAccessibility::afterFirstUnlock, "group", std::nullopt, nullptr);
}

class StatusReportingTest : public FakeKeychainTest {};

TEST_F(StatusReportingTest, StatusesMapAndLogAsAsked)
{
    const std::string notFoundText = "The specified item could not be found in the keychain.";
    struct Case {
        const char* name;
        K::OSStatus status;
        bool log;
        bool logNotFound;
        OVSecurityError expected;
        std::vector<std::string> lines;
    };
    // The two -25300 rows differ only in logNotFound: false gives no lines, true gives the error
    // object's line and then the description. The last row sets logNotFound but not log and
    // expects silence, so for a status such as -25308 a true logNotFound does not make up for a
    // false log.
    const std::vector<Case> cases = {
        {"missing item, silent", -25300, true, false, OVSecurityError::itemNotFound(), {}},
        {"missing item, logged", -25300, true, true, OVSecurityError::itemNotFound(),
         {"Error Domain=NSOSStatusErrorDomain Code=-25300 \"" + notFoundText +
              "\" UserInfo={NSLocalizedRecoveryOptions=Orvanta VPN}",
          "Error description:\n" + notFoundText}},
        {"refused pass phrase", -25293, true, false, OVSecurityError::authenticationFailed(),
         {"Error Domain=NSOSStatusErrorDomain Code=-25293 \"The user name or passphrase you entered is not correct.\" "
          "UserInfo={NSLocalizedRecoveryOptions=Orvanta VPN}",
          "Error description:\nThe user name or passphrase you entered is not correct."}},
        {"interaction not allowed", -25308, true, false, OVSecurityError::unhandledError(-25308, nullptr),
         {"Error Domain=NSOSStatusErrorDomain Code=-25308 \"User interaction is not allowed.\" "
          "UserInfo={NSLocalizedRecoveryOptions=Orvanta VPN}",
          "Error description:\nUser interaction is not allowed."}},
        // A status without a platform text: only the error object's line.
        {"no text for the status", -67694, true, true, OVSecurityError::unhandledError(-67694, nullptr),
         {"Error Domain=NSOSStatusErrorDomain Code=-67694 \"The operation couldn’t be completed. "
          "(NSOSStatusErrorDomain error -67694.)\" UserInfo={NSLocalizedRecoveryOptions=Orvanta VPN}"}},
        {"caller does not log", -25308, false, true, OVSecurityError::unhandledError(-25308, nullptr), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The proxy gathers lines across calls, so each row starts empty. Without this the third
        // row would also see the two lines of the second.
        proxy->clear();
        const auto error = reportStatus(c.status, item(), c.log, c.logNotFound, {});
        // Equality leaves out the item of an unhandled error, so a row built with nullptr still
        // matches an error that carries one; the block below therefore checks the item separately.
        EXPECT_EQ(error, c.expected);
        EXPECT_EQ(errors(), c.lines);
        if (error.kind() == OVSecurityError::Case::unhandledError) {
            // A fatal check, since the next line dereferences the pointer.
            ASSERT_NE(error.item(), nullptr);
            EXPECT_EQ(error.item()->label(), "Orvanta VPN");
        }
    }
}

// Passes an explicit position and a null item, then reads the proxy's full records rather than
// just their texts. Status -25293 has a platform text, so two lines are due and both must name the
// given function.
TEST_F(StatusReportingTest, ErrorLinesAreSynchronousAndCarryTheCallersPosition)
{
    SourcePosition position{"Caller.cpp", "callerFunction", 7};
    reportStatus(-25293, nullptr, true, true, position);
    const auto lines = proxy->lines();
    // Must stop the test on a wrong count, because lines[0] is read further down.
    ASSERT_EQ(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.function, "callerFunction");
        EXPECT_FALSE(line.async);
    }
    // Without an item the object carries no label.
    EXPECT_EQ(lines[0].message, "Error Domain=NSOSStatusErrorDomain Code=-25293 \"The user name or passphrase you entered is "
                                "not correct.\"");
}

// Compares pairs of errors to fix which parts take part in operator==: the kind, type names,
// status, wrapped error and credentials type count, while found values and items do not.
TEST(OVSecurityErrorTest, EqualityFollowsTheCasesRules)
{
    // typeA and typeB share both type names but hold an int and a string as the found value; typeC
    // changes just the expected type.
    const auto typeA = OVSecurityError::unexpectedQueryResultType("Foundation.Data", "Swift.Optional<AnyObject>", 1);
    const auto typeB = OVSecurityError::unexpectedQueryResultType("Foundation.Data", "Swift.Optional<AnyObject>", std::string("x"));
    const auto typeC = OVSecurityError::unexpectedQueryResultType("Swift.Dictionary", "Swift.Optional<AnyObject>", 1);
    // Builds an init error from one wrapped error and one type, so a row can vary either by
    // itself. int and long serve just as two distinct types.
    const auto init = [](OVPasswordItemCredentials::Error error, std::type_index type) {
        return OVSecurityError::credentialsInitError(credentialsError(error), type);
    };
    struct Case {
        const char* name;
        OVSecurityError a;
        OVSecurityError b;
        bool equal;
    };
    // The row on init and fetch gives both sides the same wrapped error and type, so only the kind
    // can make them unequal. The -25308 row with items "a" and "b" shows the opposite: different
    // items, still equal.
    const std::vector<Case> cases = {
        {"types compared, value not", typeA, typeB, true},
        {"other expected type", typeA, typeC, false},
        {"password data whatever it holds", OVSecurityError::unexpectedPasswordData(std::string("p1")),
         OVSecurityError::unexpectedPasswordData(K::Bytes{1}), true},
        {"account data whatever it holds", OVSecurityError::unexpectedAccountData(1), OVSecurityError::unexpectedAccountData({}), true},
        {"status compared, item not", OVSecurityError::unhandledError(-25308, item("a")),
         OVSecurityError::unhandledError(-25308, item("b")), true},
        {"other status", OVSecurityError::unhandledError(-25308, nullptr), OVSecurityError::unhandledError(-25299, nullptr), false},
        {"same wrapped error and type", init(OVPasswordItemCredentials::Error::accountIsEmpty, typeid(int)),
         init(OVPasswordItemCredentials::Error::accountIsEmpty, typeid(int)), true},
        {"other wrapped error", init(OVPasswordItemCredentials::Error::accountIsEmpty, typeid(int)),
         init(OVPasswordItemCredentials::Error::passswordIsEmpty, typeid(int)), false},
        {"other credentials type", init(OVPasswordItemCredentials::Error::accountIsEmpty, typeid(int)),
         init(OVPasswordItemCredentials::Error::accountIsEmpty, typeid(long)), false},
        {"init and fetch differ",
         OVSecurityError::credentialsInitError(credentialsError(OVPasswordItemCredentials::Error::accountIsEmpty), typeid(int)),
         OVSecurityError::credentialsFetchEncodedSecret(credentialsError(OVPasswordItemCredentials::Error::accountIsEmpty),
                                                        typeid(int)),
         false},
        {"not found", OVSecurityError::itemNotFound(), OVSecurityError::itemNotFound(), true},
        {"not found is not refused", OVSecurityError::itemNotFound(), OVSecurityError::authenticationFailed(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
    }
}

// The module prefix goes from a type name, so "Foundation.Data" becomes "Data", and the value
// found must appear in none of the printable forms checked here.
TEST(OVSecurityErrorTest, TextsNameTypesUnqualifiedAndNeverShowFoundValues)
{
    const auto type = OVSecurityError::unexpectedQueryResultType("Foundation.Data", "Swift.Optional<AnyObject>", 1);
    EXPECT_EQ(type.localizedDescription(), "Unexpected result type. Got: Optional<AnyObject>. Expected: Data");
    EXPECT_EQ(OVSecurityError::unexpectedPasswordData(std::string("hunter2")).localizedDescription(), "Unexpected password data");
    EXPECT_EQ(OVSecurityError::unexpectedAccountData({}).localizedDescription(), "Unexpected account data");
    EXPECT_EQ(OVSecurityError::itemNotFound().localizedDescription(), "The specified item could not be found in the keychain.");
    EXPECT_EQ(OVSecurityError::authenticationFailed().underlyingError()->code(), -25293);
    EXPECT_EQ(OVSecurityError::unhandledError(-25308, nullptr).localizedDescription(), "User interaction is not allowed.");
    EXPECT_FALSE(type.errorDescription().has_value());
    EXPECT_FALSE(type.underlyingError().has_value());
    // Holds the marker as bytes this time and looks for it in the full description and in the text
    // of the exception that wraps the error; npos means it is absent.
    const auto secret = OVSecurityError::unexpectedPasswordData(K::bytes("hunter2"));
    EXPECT_EQ(secret.description().find("hunter2"), std::string::npos);
    EXPECT_EQ(std::string(OVSecurityException(secret).what()).find("hunter2"), std::string::npos);
}

TEST(QueryBuilderTest, BaseAndSearchQueries)
{
    const OVKeychainPasswordItem<OVPasswordItemCredentials> password("label", "svc", OVKeychainItemAccessibility::whenUnlocked,
                                                                     "group", std::nullopt, nullptr);
    const auto base = password.baseQuery();
    // Whole-dictionary equality also proves what is left out: the accessibility and the group
    // given to the constructor have no entry here.
    EXPECT_EQ(base, (K::Dictionary{{"class", std::string("genp")},
                                   {"svce", std::string("svc")},
                                   {"labl", std::string("label")},
                                   {"sync", std::string("syna")}}));

    // An account is planted by hand to show that searchQuery drops it when no account is passed.
    // With no options the limit is "all" and no authentication UI entry appears.
    auto extended = base;
    extended["acct"] = std::string("someone");
    const auto all = searchQuery(extended, {}, {ReturnFlag::returnData}, std::nullopt);
    EXPECT_EQ(K::textValue(all, K::kSecMatchLimit), std::string(K::kSecMatchLimitAll));
    EXPECT_EQ(all.count("acct"), 0u);
    EXPECT_EQ(all.count("u_AuthUI"), 0u);
    EXPECT_TRUE(K::flagValue(all, K::kSecReturnData));
    EXPECT_EQ(all.count("r_Attributes"), 0u);

    // The opposite set: matchOne turns the limit to one, noAuthenticationUI adds the failing UI
    // setting, both flags ask for a kind of reference, and the account "me" is written to the
    // query.
    const auto one = searchQuery(base, {SearchOption::matchOne, SearchOption::noAuthenticationUI},
                                 {ReturnFlag::returnReference, ReturnFlag::returnPersistentReference}, "me");
    EXPECT_EQ(K::textValue(one, K::kSecMatchLimit), std::string(K::kSecMatchLimitOne));
    EXPECT_EQ(K::textValue(one, K::kSecUseAuthenticationUI), std::string(K::kSecUseAuthenticationUIFail));
    EXPECT_TRUE(K::flagValue(one, K::kSecReturnRef));
    EXPECT_TRUE(K::flagValue(one, K::kSecReturnPersistentRef));
    EXPECT_EQ(K::textValue(one, K::kSecAttrAccount), "me");
}

TEST(KeychainErrorObjectTest, ItemDetailsArePutInOrTakenOut)
{
    const auto withItem = keychainError(-25300, {}, item("My label"));
    EXPECT_EQ(withItem.domain(), "NSOSStatusErrorDomain");
    EXPECT_EQ(withItem.code(), -25300);
    // at throws when the key is missing and any_cast when the value is not exactly a std::string,
    // so either slip fails the test here.
    EXPECT_EQ(std::any_cast<std::string>(withItem.userInfo().at("NSLocalizedRecoveryOptions")), "My label");
    EXPECT_EQ(withItem.userInfo().count(std::string(keychainItemUserInfoKey)), 1u);

    // Both item entries are filled beforehand, so a null item must remove them rather than merely
    // not add them; "other" shows that unrelated entries stay.
    Platform::Error::UserInfo given{{"NSLocalizedRecoveryOptions", std::string("stale")},
                                    {std::string(keychainItemUserInfoKey), 1},
                                    {"other", 2}};
    const auto withoutItem = keychainError(-25300, given, nullptr);
    EXPECT_EQ(withoutItem.userInfo().count("NSLocalizedRecoveryOptions"), 0u);
    EXPECT_EQ(withoutItem.userInfo().count(std::string(keychainItemUserInfoKey)), 0u);
    EXPECT_EQ(withoutItem.userInfo().count("other"), 1u);
}

TEST(ItemValuesTest, ClassAndAccessibility)
{
    EXPECT_EQ(keychainItemClass("password"), OVKeychainItemClass::password);
    EXPECT_FALSE(keychainItemClass("Password").has_value());
    EXPECT_EQ(rawValue(OVKeychainItemClass::password), "password");
    // In this table the constants limited to this device end in "u", as in "ck" and "cku". Both
    // the constant and the text are compared exactly, brackets included.
    const std::vector<std::tuple<OVKeychainItemAccessibility, std::string_view, std::string_view>> table = {
        {OVKeychainItemAccessibility::always, "dk", "Always"},
        {OVKeychainItemAccessibility::alwaysThisDeviceOnly, "dku", "Always (this device only)"},
        {OVKeychainItemAccessibility::afterFirstUnlock, "ck", "After first unlock"},
        {OVKeychainItemAccessibility::afterFirstUnlockThisDeviceOnly, "cku", "After first unlock (this device only)"},
        {OVKeychainItemAccessibility::whenUnlocked, "ak", "When unlocked"},
        {OVKeychainItemAccessibility::whenUnlockedThisDeviceOnly, "aku", "When unlocked (this device only)"},
        {OVKeychainItemAccessibility::whenPasscodeSetThisDeviceOnly, "akpu", "When passcode is set (this device only)"},
    };
    for (const auto& [accessibility, constant, text] : table) {
        EXPECT_EQ(securityConstant(accessibility), constant);
        EXPECT_EQ(description(accessibility), text);
    }
}

} // namespace
