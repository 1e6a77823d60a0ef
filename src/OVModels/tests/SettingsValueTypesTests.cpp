// The value types the settings store keeps: their raw values, their JSON forms and the stored
// form each one gets through a typed key.

#include "OVModels/Account/PaymentNotificationType.hpp"
#include "OVModels/Engagement/OVPersistedRequest.hpp"
#include "OVModels/Features/PushNotificationCategory.hpp"
#include "OVModels/Features/WebContentBlockerState.hpp"
#include "OVModels/ServerLocations/ClusterListEnums.hpp"
#include "OVModels/ServerLocations/ClusterListModel.hpp"
#include "OVModels/ServerLocations/LocationCellType.hpp"
#include "OVModels/ServerLocations/LocationSelectionConfig.hpp"
#include "OVModels/ServerLocations/WidgetCluster.hpp"
#include "OVModels/Settings/OVSettingsUI.hpp"
#include "OVModels/Settings/TypedKey.hpp"
#include "OVModels/tests/SettingsTestSupport.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

using namespace OVModels;
using Platform::PropertyListArray;
using Platform::PropertyListData;
using Platform::PropertyListValue;
using Support::Coding::DecodingError;
using Support::Coding::EncodingError;
using Kind = Support::Coding::DecodingErrorKind;
using Tab = OVSettingsUI::SettingsTab;
using SortOption = ClusterListModel::SortOption;

namespace {

using SettingsTestSupport::bytes;
using SettingsTestSupport::idA;
using SettingsTestSupport::idB;

// Every case with its raw value, then raw values that must name no case.
template <typename E>
void expectRawValues(const std::vector<std::pair<E, typename RawRepresentation<E>::RawValue>>& cases,
                     const std::vector<typename RawRepresentation<E>::RawValue>& unknown)
{
    // Both ways of getting the raw value, the trait and the free function, must agree before the
    // reverse lookup is tried. Nothing here can list the enumerators of E, so a new enumerator is
    // only covered once it gets a row in the caller's table.
    for (const auto& [value, raw] : cases) {
        // The trace adds the raw value to a failure message; without it a failing row in a long
        // table could not be told from its neighbours.
        SCOPED_TRACE(::testing::PrintToString(raw));
        EXPECT_EQ(RawRepresentation<E>::rawValue(value), raw);
        EXPECT_EQ(rawValue(value), raw);
        EXPECT_EQ(RawRepresentation<E>::fromRawValue(raw), value);
    }
    // An unknown raw value has to come back as nullopt. It must not throw and must not fall back
    // to some default case, because callers choose their own fallback.
    for (const auto& raw : unknown) {
        SCOPED_TRACE("unknown " + ::testing::PrintToString(raw));
        EXPECT_EQ(RawRepresentation<E>::fromRawValue(raw), std::nullopt);
    }
}

// Runs decode and returns the decoding error it throws.
template <typename T>
DecodingError decodingError(std::string_view json)
{
    // Only a DecodingError is caught. An exception of another type leaves the helper and fails the
    // running test, so a wrong error type cannot pass as a decoding error.
    try {
        (void)Support::Coding::decode<T>(json);
    } catch (const DecodingError& error) {
        return error;
    }
    // ADD_FAILURE records the failure but does not leave the function, so a value must still be
    // returned. The placeholder's kind is dataCorrupted, which may satisfy the caller's own check,
    // yet the test is already marked as failed by then.
    ADD_FAILURE() << "decoded: " << json;
    return DecodingError::dataCorrupted({}, "nothing thrown");
}

// Checks both directions against one exact text. The comparison is by characters, so the expected
// string must have its members in name order and no spaces between tokens, as the encoder writes
// them.
template <typename T>
void expectJSON(const T& value, const std::string& json)
{
    EXPECT_EQ(Support::Coding::encode(value), json);
    // A WidgetClusterRef is a shared pointer, and == on it compares addresses. A decoded record
    // has a new address, so the round trip is judged by encoding it again and comparing the texts.
    if constexpr (std::is_same_v<T, WidgetClusterRef>) {
        EXPECT_EQ(Support::Coding::encode(Support::Coding::decode<T>(json)), json);
    } else {
        EXPECT_EQ(Support::Coding::decode<T>(json), value);
    }
}

// Builds a new record on each call, so a test may change its copy without touching another's. The
// null pointer is the missing exit cluster and the final nullopt the missing dedicated server
// address; both are left out of zurichJSON for that reason.
WidgetClusterRef zurich()
{
    return WidgetCluster::make(idA, "CH", "Switzerland", "Zurich", "Zürich", WidgetClusterType::double_, nullptr, true, std::nullopt);
}

// The second record differs from zurich() in every member that both set, so a mix-up between an
// entry cluster and its exit shows up in the encoded text.
WidgetClusterRef frankfurt()
{
    return WidgetCluster::make(idB, "DE", "Germany", "Frankfurt", "Frankfurt am Main", WidgetClusterType::exit, nullptr, false,
                               std::nullopt);
}

// Shared records have no equality: two records are alike when they encode alike.
template <typename T>
nlohmann::json comparable(const T& value)
{
    // Gives a JSON tree and not a text. It takes a single reference as well as an optional or a
    // vector of them, which lets the store tests compare whole lists of clusters by content.
    return Support::Coding::encodeValue(value);
}

// The exact encoding of zurich(): members in name order, the identifier in upper case, and "ü"
// written as UTF-8 without an escape. ErrorsNameTheOffendingMember cuts off the last character to
// add a member, so the text must end with the closing brace.
const std::string zurichJSON = R"({"city":"Zurich","countryCode":"CH","countryHasSingleLocation":true,)"
                               R"("countryName":"Switzerland","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF",)"
                               R"("localizedName":"Zürich","type":"double"})";
const std::string frankfurtJSON = R"({"city":"Frankfurt","countryCode":"DE","countryHasSingleLocation":false,)"
                                  R"("countryName":"Germany","id":"0E984725-C51C-4BF4-9960-E1C80E27ABA0",)"
                                  R"("localizedName":"Frankfurt am Main","type":"exit"})";

// The body is an optional so that callers can tell no body (nullopt) from a body of zero bytes.
// Address, type and method are fixed, which leaves body and headers as the only differences
// between two results.
OVPersistedRequest rating(std::optional<PropertyListData> body, OVPersistedRequest::Headers headers = {})
{
    return OVPersistedRequest("https://api.example.com/v1/rating?session=7", PersistedRequestType::connectionRating,
                              std::move(body), std::move(headers), "POST");
}

// ---- Raw values --------------------------------------------------------------------------------

TEST(SettingsValueTypesRawValues, StringRawValuesMapBothWays)
{
    // The rejected texts show that matching is exact: "static_" and "dedicatedIp" are enumerator
    // spellings and not raw values, "Generic" differs by case, and " exit" by a leading space.
    expectRawValues<WidgetClusterType>({{WidgetClusterType::generic, "generic"},
                                        {WidgetClusterType::static_, "static"},
                                        {WidgetClusterType::double_, "double"},
                                        {WidgetClusterType::transit, "transit"},
                                        {WidgetClusterType::obfuscated, "obfuscated"},
                                        {WidgetClusterType::virtual_, "virtual"},
                                        {WidgetClusterType::exit, "exit"},
                                        {WidgetClusterType::dedicatedIp, "dedicated_ip"}},
                                       {"", "static_", "dedicatedIp", "Generic", " exit"});
    // The raw texts follow no single naming style: staticIP is "static_ip" and menuPopUp is
    // "menu_popup", but multiHop stays "multiHop". They cannot be worked out from the enumerator
    // names, and changing one would make stored filters unreadable.
    expectRawValues<OVClusterListFilter>({{OVClusterListFilter::physical, "physical"},
                                          {OVClusterListFilter::virtual_, "virtual"},
                                          {OVClusterListFilter::obfuscated, "obfuscated"},
                                          {OVClusterListFilter::staticIP, "static_ip"},
                                          {OVClusterListFilter::p2p, "p2p"},
                                          {OVClusterListFilter::multiHop, "multiHop"},
                                          {OVClusterListFilter::locations, "locations"},
                                          {OVClusterListFilter::all, "all"},
                                          {OVClusterListFilter::menuPopUp, "menu_popup"},
                                          {OVClusterListFilter::spotlight, "spotlight"}},
                                         {"staticIP", "menuPopUp", "multihop", "ALL", ""});
    expectRawValues<ClusterListModel::SortField>({{ClusterListModel::SortField::alphabetically, "alphabetically"},
                                                  {ClusterListModel::SortField::byLoad, "byLoad"}},
                                                 {"byload", "name", ""});
    expectRawValues<ClusterListModel::SortDirection>({{ClusterListModel::SortDirection::ascending, "ascending"},
                                                      {ClusterListModel::SortDirection::descending, "descending"}},
                                                     {"asc", "Descending"});
    // These raw texts share nothing with the enumerator names, so the table is the place to look
    // up which is which. The rejected "did_not_charge " has a trailing space: input is not
    // trimmed.
    expectRawValues<PaymentNotificationType>(
        {{PaymentNotificationType::paymentMethodNotSupported, "turned_off_renewal_and_not_support_provider"},
         {PaymentNotificationType::turnOnAutoRenewal, "turned_off_renewal_and_support_provider"},
         {PaymentNotificationType::expiredPaymentMethod, "renewal_and_before_expired"},
         {PaymentNotificationType::paymentFailed, "did_not_charge"}},
        {"paymentFailed", "did_not_charge ", ""});
    expectRawValues<WebContentBlockerState>(
        {{WebContentBlockerState::active, "active"}, {WebContentBlockerState::error, "error"}}, {"Active", "inactive"});
    // For avScanCompletedWithThreats the raw text has no "with" in it. The longer spelling is
    // therefore among the rejected values, where it would be noticed if someone adjusted the text
    // to match the enumerator.
    expectRawValues<PushNotificationCategory>(
        {{PushNotificationCategory::unsecureNetwork, "ov-unsecure-network"},
         {PushNotificationCategory::disconnectedBecauseOfTrustedNetwork, "ov-disconnected-because-of-trusted-network"},
         {PushNotificationCategory::autoConnectConnected, "ov-auto-connect-connected"},
         {PushNotificationCategory::avScanCompletedWithThreats, "ov-av-scan-completed-threats"},
         {PushNotificationCategory::avScanCompletedSafe, "ov-av-scan-completed-safe"},
         {PushNotificationCategory::avOffline, "ov-av-offline"},
         {PushNotificationCategory::avScanMissed, "ov-av-scan-missed"},
         {PushNotificationCategory::avScanCancelled, "ov-av-scan-cancelled"},
         {PushNotificationCategory::realTimeResumed, "ov-real-time-resumed"},
         {PushNotificationCategory::realTimeUpgraded, "ov-real-time-upgraded"}},
        {"unsecureNetwork", "ov-av-scan-completed-with-threats", ""});
}

// These enumerations are stored as plain numbers, so inserting or reordering an enumerator would
// give existing stored numbers another meaning. The tables pin each number, and the rejected
// values include both neighbours of the valid range.
TEST(SettingsValueTypesRawValues, IntegerRawValuesMapBothWays)
{
    using H = LocationCellHeaderType;
    // The value 1LL << 40 has 32 zero low bits. If the raw value were narrowed to 32 bits before
    // the lookup it would become 0 and pass as recents, so this entry proves that the full 64-bit
    // number is checked.
    expectRawValues<H>({{H::recents, 0}, {H::favourites, 1}, {H::custom, 2}, {H::locations, 3}, {H::staticIp, 4},
                        {H::multihop, 5}, {H::dedicatedIp, 6}, {H::optimal, 7}, {H::preferred, 8}, {H::empty, 9},
                        {H::recommended, 10}, {H::recommendedForYou, 11}},
                       {-1, 12, 1LL << 40});
    expectRawValues<LocationCellOptimalType>(
        {{LocationCellOptimalType::fastest, 0}, {LocationCellOptimalType::nearest, 1}}, {-1, 2});
    expectRawValues<LocationListType>({{LocationListType::locations, 0},
                                       {LocationListType::staticIp, 1},
                                       {LocationListType::multihops, 2},
                                       {LocationListType::dedicatedIP, 3}},
                                      {-1, 4});
    expectRawValues<WidgetConnectionStatus>({{WidgetConnectionStatus::connected, 0},
                                             {WidgetConnectionStatus::connecting, 1},
                                             {WidgetConnectionStatus::disconnecting, 2},
                                             {WidgetConnectionStatus::disconnected, 3},
                                             {WidgetConnectionStatus::pausedConnection, 4}},
                                            {-1, 5});
    expectRawValues<WidgetToggleTriggeredStatus>(
        {{WidgetToggleTriggeredStatus::turnedOn, 0}, {WidgetToggleTriggeredStatus::turnedOff, 1}}, {-1, 2});
    expectRawValues<PersistedRequestType>({{PersistedRequestType::connectionRating, 0}}, {1, -1});
    // The smallest 64-bit integer guards against the same narrowing from the negative side: its
    // low 32 bits are zero too, and a shortened value would be taken for the general tab.
    expectRawValues<Tab>({{Tab::general, 0}, {Tab::networks, 1}, {Tab::features, 2}, {Tab::account, 3}, {Tab::updates, 4},
                          {Tab::advanced, 5}},
                         {-1, 6, 7, std::numeric_limits<std::int64_t>::min()});
}

TEST(SettingsValueTypesRawValues, EnumerationsInsideJSONAreTheirRawValues)
{
    // An enumeration is encoded as a bare JSON scalar with no object around it: a quoted string
    // for text raw values, a plain number for integer ones.
    EXPECT_EQ(Support::Coding::encode(OVClusterListFilter::menuPopUp), R"("menu_popup")");
    EXPECT_EQ(Support::Coding::decode<OVClusterListFilter>(R"("static_ip")"), OVClusterListFilter::staticIP);
    EXPECT_EQ(Support::Coding::encode(PersistedRequestType::connectionRating), "0");

    // The input has the right JSON kind but names no case, so the error is dataCorrupted. The
    // description carries the enumeration's name, the raw kind and the refused value, and is
    // compared in full.
    const auto unknown = decodingError<WidgetClusterType>(R"("Static")");
    EXPECT_EQ(unknown.kind(), Kind::dataCorrupted);
    EXPECT_EQ(unknown.debugDescription(), "Cannot initialize WidgetClusterType from invalid String value Static");
    const auto outOfRange = decodingError<LocationCellHeaderType>("12");
    EXPECT_EQ(outOfRange.kind(), Kind::dataCorrupted);
    EXPECT_EQ(outOfRange.debugDescription(), "Cannot initialize LocationCellHeaderType from invalid Int value 12");
    // No conversions between the raw kinds.
    EXPECT_EQ(decodingError<LocationCellOptimalType>(R"("0")").kind(), Kind::typeMismatch);
    // A number where a string is expected fails as typeMismatch, before any case is looked up. The
    // kind thus separates a value of the wrong JSON type from an unknown value of the right type.
    EXPECT_EQ(decodingError<WidgetClusterType>("1").kind(), Kind::typeMismatch);
}

// ---- WidgetCluster ---------------------------------------------------------------------------------

TEST(SettingsValueTypesWidgetCluster, WritesOptionalMembersOnlyWhenPresent)
{
    // With no exit cluster and no dedicated address, the two members are missing from the text
    // altogether; they are not written as null.
    expectJSON(zurich(), zurichJSON);

    auto multihop = zurich();
    // References are shared pointers to a mutable record, so the optional members can be set after
    // construction. In the expected text both land between "countryName" and "id", because members
    // are written in name order.
    multihop->exitWidgetCluster = frankfurt();
    multihop->dedicatedServerIP = "203.0.113.9";
    const std::string multihopJSON = R"({"city":"Zurich","countryCode":"CH","countryHasSingleLocation":true,)"
                                     R"("countryName":"Switzerland","dedicatedServerIP":"203.0.113.9",)"
                                     R"("exitWidgetCluster":)"
                                     + frankfurtJSON
                                     + R"(,"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF",)"
                                       R"("localizedName":"Zürich","type":"double"})";
    expectJSON(multihop, multihopJSON);
    // Looks at the nested record by itself, so that the exit cluster is known to be decoded into a
    // full record and not just carried through the round trip.
    EXPECT_EQ(comparable(Support::Coding::decode<WidgetClusterRef>(multihopJSON)->exitWidgetCluster), comparable(frankfurt()));
}

TEST(SettingsValueTypesWidgetCluster, NullOptionalMembersDecodeAsAbsentAndIdentifiersAsUpperCase)
{
    // This input differs from the written form in three ways: a lower-case identifier, members out
    // of name order and explicit nulls for the optional members. Decoding accepts them all.
    const std::string json = R"({"city":"Zurich","countryCode":"CH","countryHasSingleLocation":true,)"
                             R"("countryName":"Switzerland","id":"6f9619ff-8b86-d011-b42d-00c04fc964ff",)"
                             R"("localizedName":"Zürich","type":"double","exitWidgetCluster":null,"dedicatedServerIP":null})";
    const auto cluster = Support::Coding::decode<WidgetClusterRef>(json);
    EXPECT_EQ(comparable(cluster), comparable(zurich()));
    // Encoding the decoded record again gives the standard text, so the differences in the input
    // do not survive a read followed by a write.
    EXPECT_EQ(Support::Coding::encode(cluster), zurichJSON);
}

TEST(SettingsValueTypesWidgetCluster, ErrorsNameTheOffendingMember)
{
    struct Case {
        std::string label;
        std::string json;
        Kind kind;
        std::string path;
    };
    // Replaces the closing brace of zurichJSON with one more member: for "[]" the text ends in
    // ,"exitWidgetCluster":[]}. The new member stands after "type", out of name order, which
    // decoding allows.
    auto withExit = [](const std::string& exit) {
        return zurichJSON.substr(0, zurichJSON.size() - 1) + R"(,"exitWidgetCluster":)" + exit + "}";
    };
    // Each input breaks one member and keeps the rest valid, so the reported path can only come
    // from that member. The number 1 is not taken as true, "dedicatedIp" is refused because the
    // raw text is "dedicated_ip", and an error inside the exit cluster is reported with a dotted
    // path from the outer record.
    const std::vector<Case> cases{
        {"unknown type", R"({"city":"Z","countryCode":"CH","countryHasSingleLocation":true,"countryName":"S",)"
                         R"("id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","localizedName":"Z","type":"dedicatedIp"})",
         Kind::dataCorrupted, "type"},
        {"missing city", R"({"countryCode":"CH","countryHasSingleLocation":true,"countryName":"S",)"
                         R"("id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","localizedName":"Z","type":"generic"})",
         Kind::keyNotFound, "city"},
        {"malformed id", R"({"city":"Z","countryCode":"CH","countryHasSingleLocation":true,"countryName":"S",)"
                         R"("id":"6F9619FF","localizedName":"Z","type":"generic"})",
         Kind::dataCorrupted, "id"},
        {"flag as number", R"({"city":"Z","countryCode":"CH","countryHasSingleLocation":1,"countryName":"S",)"
                           R"("id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","localizedName":"Z","type":"generic"})",
         Kind::typeMismatch, "countryHasSingleLocation"},
        {"bad exit type", withExit(R"({"city":"F","countryCode":"DE","countryHasSingleLocation":false,)"
                                   R"("countryName":"G","id":"0E984725-C51C-4BF4-9960-E1C80E27ABA0",)"
                                   R"("localizedName":"F","type":"EXIT"})"),
         Kind::dataCorrupted, "exitWidgetCluster.type"},
        {"exit not an object", withExit("[]"), Kind::typeMismatch, "exitWidgetCluster"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto error = decodingError<WidgetClusterRef>(c.json);
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.codingPath().description(), c.path);
    }
}

TEST(SettingsValueTypesWidgetCluster, HoldersShareOneRecord)
{
    auto original = zurich();
    // Copying the reference copies the pointer, not the record. The const applies to the pointer
    // as well, so the record behind it can still change, as the assignments below show.
    const auto holder = original;
    std::vector<WidgetClusterRef> recents{original};
    // The changes are made only after both other holders exist; made earlier, they would also be
    // visible in separate copies and would prove nothing about sharing.
    original->exitWidgetCluster = frankfurt();
    original->type = WidgetClusterType::virtual_;
    original->dedicatedServerIP = "203.0.113.9";
    for (const auto& other : {holder, recents.front()}) {
        EXPECT_EQ(other->type, WidgetClusterType::virtual_);
        EXPECT_EQ(other->dedicatedServerIP, "203.0.113.9");
        // ASSERT_TRUE ends the test here if the exit is missing, because the next line
        // dereferences it and would crash on a null pointer.
        ASSERT_TRUE(other->exitWidgetCluster);
        EXPECT_EQ(other->exitWidgetCluster->city(), "Frankfurt");
    }
    // A decoded copy is a record of its own.
    auto decoded = Support::Coding::decode<WidgetClusterRef>(Support::Coding::encode(original));
    // Clearing the exit on the decoded record must leave the original's exit in place, which would
    // fail if decoding handed back a record that is still shared.
    decoded->exitWidgetCluster = nullptr;
    EXPECT_TRUE(original->exitWidgetCluster);
}

TEST(SettingsValueTypesWidgetCluster, ReleasingLongExitChainsStaysFlat)
{
    // A million links released by their last holder, then a chain whose middle is held elsewhere:
    // that link and what follows it stay alive.
    std::weak_ptr<WidgetCluster> tail;
    {
        // The chain is built from the inside out, so this first record ends up as the innermost
        // link. The weak pointer watches it without keeping it alive, and its expiry shows that
        // the release has reached the far end.
        auto chain = frankfurt();
        tail = chain;
        for (int i = 0; i < 1'000'000; ++i) {
            auto hop = zurich();
            // Moving, not copying, leaves each link with exactly one owner, the link around it. An
            // extra owner would stop the release partway down the chain.
            hop->exitWidgetCluster = std::move(chain);
            chain = std::move(hop);
        }
    }
    // Leaving the block dropped the outermost link. If each destructor released the next link from
    // within itself, a million calls would nest and could exhaust the stack, so the links have to
    // be released one after another.
    EXPECT_TRUE(tail.expired());

    WidgetClusterRef middle;
    {
        auto chain = frankfurt();
        tail = chain;
        for (int i = 0; i < 1000; ++i) {
            auto hop = zurich();
            hop->exitWidgetCluster = std::move(chain);
            chain = std::move(hop);
            // At i == 499 the chain holds 500 zurich() links around the frankfurt() record.
            // Holding it here gives this link two owners once the next hop wraps it: the hop and
            // middle. The remaining 500 hops go around it.
            if (i == 499) {
                middle = chain;
            }
        }
    }
    // When the block ends, the outer 500 links go, and the release must stop at the link that
    // middle still holds. The innermost record therefore has to be alive.
    EXPECT_FALSE(tail.expired());
    // A count of one shows that the outer link gave up its share, and that releasing the chain
    // left no stray owner behind.
    EXPECT_EQ(middle.use_count(), 1);
    // Dropping the last owner starts a second release from the middle, which must run down to the
    // innermost record.
    middle.reset();
    EXPECT_TRUE(tail.expired());
}

TEST(SettingsValueTypesWidgetCluster, ExitChainsDeeperThanJSONAllowsFailCleanly)
{
    // Builds 600 links around the innermost record. Such a chain is legal in memory, as the
    // million links above show, but each link adds a nesting level when it is written as JSON.
    auto chain = frankfurt();
    for (int i = 0; i < 600; ++i) {
        auto hop = zurich();
        hop->exitWidgetCluster = std::move(chain);
        chain = std::move(hop);
    }
    // The depth must be reported as an ordinary EncodingError that callers can catch, not as a
    // stack overflow or as a text that could not be read back.
    EXPECT_THROW((void)Support::Coding::encode(chain), EncodingError);

    // The same limit from the reading side. The wrapping objects hold nothing but the exit member,
    // so they also lack required members such as "city". The expected kind is dataCorrupted and
    // not keyNotFound, which means that the depth is refused before missing members are reported.
    std::string deep = frankfurtJSON;
    for (int i = 0; i < 600; ++i) {
        deep = R"({"exitWidgetCluster":)" + deep + "}";
    }
    EXPECT_EQ(decodingError<WidgetClusterRef>(deep).kind(), Kind::dataCorrupted);
}

// ---- LocationCellType --------------------------------------------------------------------------------

TEST(SettingsValueTypesLocationCellType, EveryStorableCaseHasItsOneMemberForm)
{
    // A case is written as an object with one member named after it. Cases with a payload store
    // its raw number, the others store true. header(recents) and optimal(fastest) both store 0, so
    // only the member name tells them apart.
    const std::vector<std::pair<LocationCellType, std::string>> cases{
        {LocationCellType::header(LocationCellHeaderType::recents), R"({"header":0})"},
        {LocationCellType::header(LocationCellHeaderType::recommendedForYou), R"({"header":11})"},
        {LocationCellType::optimal(LocationCellOptimalType::fastest), R"({"optimal":0})"},
        {LocationCellType::optimal(LocationCellOptimalType::nearest), R"({"optimal":1})"},
        {LocationCellType::generic(), R"({"generic":true})"},
        {LocationCellType::staticIp(), R"({"staticIp":true})"},
        {LocationCellType::multihop(), R"({"multihop":true})"},
        {LocationCellType::dedicatedIp(), R"({"dedicatedIp":true})"},
        {LocationCellType::recentlyUsed(), R"({"recentlyUsed":true})"},
        {LocationCellType::recommendedForYou(), R"({"recommendedForYou":true})"},
        {LocationCellType::region(), R"({"region":true})"},
        {LocationCellType::zephrel(), R"({"zephrel":true})"},
    };
    for (const auto& [value, json] : cases) {
        SCOPED_TRACE(json);
        expectJSON(value, json);
    }
}

TEST(SettingsValueTypesLocationCellType, ScreenOnlyCasesCannotBeEncoded)
{
    // These three cases exist in memory but have no stored form. Encoding must fail for them,
    // because decoding would refuse whatever was written.
    for (const auto& value : {LocationCellType::empty(), LocationCellType::infoContainer(), LocationCellType::search()}) {
        SCOPED_TRACE(std::string(LocationCellType::name(value.kind())));
        try {
            (void)Support::Coding::encode(value);
            ADD_FAILURE() << "encoded";
        } catch (const EncodingError& error) {
            // The message is compared letter by letter, including the spelling "Unabled", so the
            // text in the type and the text here have to change together.
            EXPECT_EQ(error.debugDescription(), "Unabled to encode value");
        }
        // Inside a record the whole record fails.
        EXPECT_THROW((void)Support::Coding::encode(LocationSelectionConfig(idA, value)), EncodingError);
    }
}

TEST(SettingsValueTypesLocationCellType, DecodingGoesByMemberName)
{
    // For a case without a payload only the member's name counts: false, null and an object all
    // decode to the case. Unknown members beside a known one are ignored. For header the value
    // does matter, and 4 is looked up as staticIp.
    const std::vector<std::pair<std::string, LocationCellType>> cases{
        {R"({"generic":false})", LocationCellType::generic()},
        {R"({"region":null})", LocationCellType::region()},
        {R"({"zephrel":{"any":[1,2]}})", LocationCellType::zephrel()},
        {R"({"recentlyUsed":true,"unknownMember":1})", LocationCellType::recentlyUsed()},
        // Of several known members the first in sorted order counts.
        {R"({"staticIp":true,"multihop":true})", LocationCellType::multihop()},
        {R"({"header":4})", LocationCellType::header(LocationCellHeaderType::staticIp)},
    };
    for (const auto& [json, expected] : cases) {
        SCOPED_TRACE(json);
        EXPECT_EQ(Support::Coding::decode<LocationCellType>(json), expected);
    }
}

TEST(SettingsValueTypesLocationCellType, DecodingErrors)
{
    struct Case {
        std::string json;
        Kind kind;
        std::string description;
        std::string path;
    };
    // Errors about the object as a whole have an empty path, while errors in a payload name the
    // member. A null is accepted for region, which has no payload, but gives valueNotFound for
    // header, whose number is needed.
    const std::vector<Case> cases{
        {"{}", Kind::dataCorrupted, "Unabled to decode enum.", ""},
        {R"({"bogus":true})", Kind::dataCorrupted, "Unabled to decode enum.", ""},
        // Cells that are never written are not read either.
        {R"({"search":true})", Kind::dataCorrupted, "Unabled to decode enum.", ""},
        {R"({"header":12})", Kind::dataCorrupted, "Cannot initialize LocationCellHeaderType from invalid Int value 12",
         "header"},
        {R"({"optimal":true})", Kind::typeMismatch, "", "optimal"},
        {R"({"header":null})", Kind::valueNotFound, "", "header"},
        {R"("generic")", Kind::typeMismatch, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto error = decodingError<LocationCellType>(c.json);
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.codingPath().description(), c.path);
        // An empty description in the table means that the wording is not checked; those rows only
        // fix the kind and the path.
        if (!c.description.empty()) {
            EXPECT_EQ(error.debugDescription(), c.description);
        }
    }
}

TEST(SettingsValueTypesLocationCellType, PayloadsAndConstruction)
{
    // Each payload accessor answers only for its own case and returns nullopt for the others, so
    // asking a header for its optimal type is allowed and yields nothing.
    EXPECT_EQ(LocationCellType::header(LocationCellHeaderType::optimal).headerType(), LocationCellHeaderType::optimal);
    EXPECT_EQ(LocationCellType::header(LocationCellHeaderType::optimal).optimalType(), std::nullopt);
    EXPECT_EQ(LocationCellType::optimal(LocationCellOptimalType::nearest).optimalType(), LocationCellOptimalType::nearest);
    EXPECT_EQ(LocationCellType::generic().headerType(), std::nullopt);

    // Both payloads have the raw value 0. Equality must compare the case as well as the payload,
    // or these two cells would count as the same.
    EXPECT_NE(LocationCellType::header(LocationCellHeaderType::recents),
              LocationCellType::optimal(LocationCellOptimalType::fastest));
    EXPECT_NE(LocationCellType::header(LocationCellHeaderType::recents),
              LocationCellType::header(LocationCellHeaderType::custom));
    // Building from a bare Case works only where the case needs no payload. For header and optimal
    // the payload would be undefined, so the constructor throws and does not pick a default.
    EXPECT_EQ(LocationCellType(LocationCellType::Case::region), LocationCellType::region());
    EXPECT_THROW(LocationCellType(LocationCellType::Case::header), std::invalid_argument);
    EXPECT_THROW(LocationCellType(LocationCellType::Case::optimal), std::invalid_argument);

    // The hash must agree with equality for this to work: the two generic cells collapse into one
    // entry and the header stays separate, so three inputs leave two elements.
    const std::unordered_set<LocationCellType> set{LocationCellType::generic(), LocationCellType::generic(),
                                                   LocationCellType::header(LocationCellHeaderType::custom)};
    EXPECT_EQ(set.size(), 2u);
}

// ---- LocationSelectionConfig and SortOption ----------------------------------------------------------

TEST(SettingsValueTypesRecords, LocationSelectionConfigKeepsTheIdentifierText)
{
    // Constructing from an identifier value stores its upper-case text. From then on the member is
    // compared as a string, which matters for records that were read from elsewhere.
    const LocationSelectionConfig fromUUID(idB, LocationCellType::header(LocationCellHeaderType::favourites));
    EXPECT_EQ(fromUUID.id, "0E984725-C51C-4BF4-9960-E1C80E27ABA0");
    expectJSON(fromUUID, R"({"id":"0E984725-C51C-4BF4-9960-E1C80E27ABA0","type":{"header":1}})");

    // The identifier is text: decoding keeps it as written, and lower case differs.
    const auto lower = Support::Coding::decode<LocationSelectionConfig>(
        R"({"id":"0e984725-c51c-4bf4-9960-e1c80e27aba0","type":{"dedicatedIp":true}})");
    EXPECT_EQ(lower.id, "0e984725-c51c-4bf4-9960-e1c80e27aba0");
    EXPECT_NE(lower, LocationSelectionConfig(idB, LocationCellType::dedicatedIp()));

    // The error arises inside the cell type, where the path is empty, and gains the record's
    // member name on the way out. The original description is kept.
    const auto error = decodingError<LocationSelectionConfig>(R"({"id":"x","type":{}})");
    EXPECT_EQ(error.codingPath().description(), "type");
    EXPECT_EQ(error.debugDescription(), "Unabled to decode enum.");
}

TEST(SettingsValueTypesRecords, SortOptionIsTwoRawTexts)
{
    // The members are set as field, then direction, but written in name order, so "direction"
    // comes first in the text.
    expectJSON(SortOption{ClusterListModel::SortField::byLoad, ClusterListModel::SortDirection::ascending},
               R"({"direction":"ascending","field":"byLoad"})");
    expectJSON(SortOption{ClusterListModel::SortField::alphabetically, ClusterListModel::SortDirection::descending},
               R"({"direction":"descending","field":"alphabetically"})");
    const auto unknownField = decodingError<SortOption>(R"({"field":"byName","direction":"ascending"})");
    EXPECT_EQ(unknownField.codingPath().description(), "field");
    // Both members are required: a missing direction is an error and is not filled in with a
    // default.
    EXPECT_EQ(decodingError<SortOption>(R"({"field":"byLoad"})").kind(), Kind::keyNotFound);
}

// ---- OVPersistedRequest --------------------------------------------------------------------------------

TEST(SettingsValueTypesPersistedRequest, JSONFormWithAndWithoutBody)
{
    // The body is written as base64 with the standard alphabet and padding. The bytes 00 01 02
    // become "AAEC" and the single byte FF becomes "/w==", so the sample covers both a full group
    // and a padded one, as well as the "/" character.
    const auto withBody = rating(PropertyListData{0x00, 0x01, 0x02, 0xFF}, {{"Content-Type", "application/json"}});
    expectJSON(withBody, R"({"body":"AAEC/w==","headers":{"Content-Type":"application/json"},"method":"POST",)"
                         R"("requestUrl":"https://api.example.com/v1/rating?session=7","type":0})");

    // No body: no member; no headers: an empty object.
    expectJSON(rating(std::nullopt),
               R"({"headers":{},"method":"POST","requestUrl":"https://api.example.com/v1/rating?session=7","type":0})");
    // An empty body is kept apart from none.
    expectJSON(rating(PropertyListData{}), R"({"body":"","headers":{},"method":"POST",)"
                                           R"("requestUrl":"https://api.example.com/v1/rating?session=7","type":0})");

    // A null body reads as no body, the same as a missing member, although the encoder itself
    // leaves the member out.
    const auto nullBody = Support::Coding::decode<OVPersistedRequest>(
        R"({"body":null,"headers":{},"method":"POST","requestUrl":"https://api.example.com/v1/rating?session=7","type":0})");
    EXPECT_EQ(nullBody.body(), std::nullopt);
}

TEST(SettingsValueTypesPersistedRequest, EqualityIgnoresHeaderOrderButNotBodyPresence)
{
    // The same two headers are inserted in opposite orders, so a comparison that depended on
    // insertion order would see two different requests.
    OVPersistedRequest::Headers ab;
    ab.emplace("A", "1");
    ab.emplace("B", "2");
    OVPersistedRequest::Headers ba;
    ba.emplace("B", "2");
    ba.emplace("A", "1");
    EXPECT_EQ(rating(std::nullopt, ab), rating(std::nullopt, ba));
    // Each inequality from here on changes exactly one thing, in turn body presence, body content,
    // a header value, the method and the address, so a member left out of the comparison is found
    // by its own line.
    EXPECT_NE(rating(std::nullopt), rating(PropertyListData{}));
    EXPECT_NE(rating(bytes("a")), rating(bytes("b")));
    EXPECT_NE(rating(std::nullopt, {{"A", "1"}}), rating(std::nullopt, {{"A", "2"}}));
    EXPECT_NE(rating(std::nullopt),
              OVPersistedRequest("https://api.example.com/v1/rating?session=7", PersistedRequestType::connectionRating,
                                 std::nullopt, {}, "GET"));
    EXPECT_NE(rating(std::nullopt),
              OVPersistedRequest("https://api.example.com/v1/rating?session=8", PersistedRequestType::connectionRating,
                                 std::nullopt, {}, "POST"));
}

TEST(SettingsValueTypesPersistedRequest, OnlyAbsoluteURLsAreAccepted)
{
    // An absolute address needs a scheme, a colon and something after it. It does not need "//",
    // as the mailto and urn entries show. After its first letter a scheme may contain letters,
    // digits, "+", "." and "-".
    const std::vector<std::string> valid{
        "https://api.example.com/v1/rating?x=1&y=%2F#part",
        "mailto:support@example.com",
        "urn:isbn:0451450523",
        "Coap+TCP.v2-x://[2001:db8::1]:5683/",
    };
    // The first six have no scheme or a malformed one, such as an empty one, one starting with a
    // digit or one with an underscore. "https:" has nothing after the colon. The rest hold
    // characters that must be percent-encoded, namely a space, a line break, non-ASCII bytes and
    // braces, or a broken escape: "%zz" is not hexadecimal and "%2" is cut short.
    const std::vector<std::string> invalid{
        "",
        "api.example.com/v1/rating",
        "/v1/rating",
        "://api.example.com",
        "1http://api.example.com",
        "ht_tp://api.example.com",
        "https:",
        "https://api.example.com/a b",
        "https://api.example.com/\n",
        "https://api.example.com/%zz",
        "https://api.example.com/%2",
        "https://api.example.com/\xC3\xA9",
        "https://api.example.com/{id}",
    };
    for (const auto& url : valid) {
        SCOPED_TRACE(url);
        EXPECT_TRUE(isAbsoluteURL(url));
        EXPECT_NO_THROW(OVPersistedRequest(url, PersistedRequestType::connectionRating, std::nullopt, {}, "GET"));
    }
    for (const auto& url : invalid) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(isAbsoluteURL(url));
        // The same rule has two forms of failure: the constructor throws std::invalid_argument,
        // while decoding must turn that into a DecodingError that points at the member.
        EXPECT_THROW(OVPersistedRequest(url, PersistedRequestType::connectionRating, std::nullopt, {}, "GET"),
                     std::invalid_argument);
        // The JSON is built by the encoder and not by joining strings, because one of the
        // addresses contains a line break. Pasted in raw it would make the JSON itself malformed,
        // and the error would no longer be about "requestUrl".
        const auto error = decodingError<OVPersistedRequest>(
            Support::Coding::encode(nlohmann::json{
                {"requestUrl", url}, {"type", 0}, {"headers", nlohmann::json::object()}, {"method", "GET"}}));
        EXPECT_EQ(error.kind(), Kind::dataCorrupted);
        EXPECT_EQ(error.codingPath().description(), "requestUrl");
    }
}

TEST(SettingsValueTypesPersistedRequest, DecodingErrors)
{
    struct Case {
        std::string label;
        std::string json;
        Kind kind;
        std::string path;
    };
    // "AAE" has three characters where base64 needs groups of four, so the body is corrupt and not
    // merely short. Headers are required and may not be null, unlike the body. In the path, a
    // header name containing a hyphen appears in brackets and quotes, not after a dot.
    const std::vector<Case> cases{
        {"type 1", R"({"headers":{},"method":"POST","requestUrl":"https://a.example","type":1})", Kind::dataCorrupted,
         "type"},
        {"type as text", R"({"headers":{},"method":"POST","requestUrl":"https://a.example","type":"0"})",
         Kind::typeMismatch, "type"},
        {"missing type", R"({"headers":{},"method":"POST","requestUrl":"https://a.example"})", Kind::keyNotFound, "type"},
        {"bad base64", R"({"body":"AAE","headers":{},"method":"POST","requestUrl":"https://a.example","type":0})",
         Kind::dataCorrupted, "body"},
        {"header number", R"({"headers":{"X-Count":3},"method":"POST","requestUrl":"https://a.example","type":0})",
         Kind::typeMismatch, "headers[\"X-Count\"]"},
        {"null headers", R"({"headers":null,"method":"POST","requestUrl":"https://a.example","type":0})",
         Kind::valueNotFound, "headers"},
        {"missing method", R"({"headers":{},"requestUrl":"https://a.example","type":0})", Kind::keyNotFound, "method"},
        {"null url", R"({"headers":{},"method":"POST","requestUrl":null,"type":0})", Kind::valueNotFound, "requestUrl"},
        {"url as number", R"({"headers":{},"method":"POST","requestUrl":7,"type":0})", Kind::typeMismatch, "requestUrl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto error = decodingError<OVPersistedRequest>(c.json);
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.codingPath().description(), c.path);
    }
}

// ---- Through the settings store ------------------------------------------------------------------------

class SettingsValueTypesStore : public SettingsTestSupport::SettingsFixture {
protected:
    // Writes the value, checks the suite holds `stored`, and reads the value back.
    template <typename T>
    void expectStored(const TypedKey<T>& key, const T& value, const PropertyListValue& stored)
    {
        SCOPED_TRACE(key.keyName());
        // The raw entry is checked between the write and the read. A round trip alone would also
        // pass if both directions shared the same wrong stored form, which other readers of the
        // suite could not understand.
        key.write(value, *suite);
        EXPECT_EQ(suite->object(key.keyName()), stored);
        // Reading a cluster creates new records, so comparing references would compare addresses
        // and fail. For these two types the contents are compared through their encoded form.
        if constexpr (std::is_same_v<T, std::optional<WidgetClusterRef>> || std::is_same_v<T, std::vector<WidgetClusterRef>>) {
            EXPECT_EQ(comparable(key.read(*suite)), comparable(value));
        } else {
            EXPECT_EQ(key.read(*suite), value);
        }
    }

    // Records are stored as a data value holding the bytes of the JSON text, not as a string
    // value, so the expected value has to be built from bytes too.
    PropertyListValue json(std::string_view text) { return PropertyListValue(bytes(text)); }
};

TEST_F(SettingsValueTypesStore, EnumerationsAreKeptByRawValue)
{
    // Each key that is given a default here has one that differs from the value written. If the
    // write were lost or the stored value not understood, the read would return the default and
    // the comparison would fail.
    expectStored(TypedKey<WidgetClusterType>{"t_clusterType", WidgetClusterType::generic}, WidgetClusterType::dedicatedIp,
                 PropertyListValue("dedicated_ip"));
    expectStored(TypedKey<OVClusterListFilter>{"ui_clusterListFilter", OVClusterListFilter::all},
                 OVClusterListFilter::staticIP, PropertyListValue("static_ip"));
    expectStored(TypedKey<LocationListType>{"ui_locationListType", LocationListType::locations},
                 LocationListType::dedicatedIP, PropertyListValue(3));
    // The value is wrapped in std::optional because T is deduced from the key and from the value,
    // and the two must agree. The optional itself leaves no trace in the store: the entry is the
    // plain number 1.
    expectStored(TypedKey<std::optional<WidgetToggleTriggeredStatus>>{"ui_widgetToggleTriggeredStatus"},
                 std::optional(WidgetToggleTriggeredStatus::turnedOff), PropertyListValue(1));
    expectStored(TypedKey<ClusterListModel::SortField>{"t_sortField", ClusterListModel::SortField::byLoad},
                 ClusterListModel::SortField::alphabetically, PropertyListValue("alphabetically"));
    expectStored(TypedKey<std::optional<PushNotificationCategory>>{"ui_lastSentNotificationCategory"},
                 std::optional(PushNotificationCategory::avOffline), PropertyListValue("ov-av-offline"));
    expectStored(TypedKey<WebContentBlockerState>{"t_contentBlocker", WebContentBlockerState::active},
                 WebContentBlockerState::error, PropertyListValue("error"));
    expectStored(TypedKey<LocationCellHeaderType>{"t_header", LocationCellHeaderType::recents},
                 LocationCellHeaderType::recommended, PropertyListValue(10));

    // The settings tab: a stored integer reads as its tab; one outside 0...5 as the default.
    const TypedKey<Tab> settingsTab{"ui_settingsTab", Tab::general};
    expectStored(settingsTab, Tab::advanced, PropertyListValue(5));
    // Sets the number directly, past the typed key, as another writer of the suite would, to show
    // that 4 is read as the updates tab.
    suite->set("ui_settingsTab", PropertyListValue(4));
    EXPECT_EQ(settingsTab.read(*suite), Tab::updates);
    suite->set("ui_settingsTab", PropertyListValue(7));
    EXPECT_EQ(settingsTab.read(*suite), Tab::general);
    // Falling back to the default happens only in the returned value. Reading does not repair or
    // remove the entry, so the 7 is still there afterwards.
    EXPECT_EQ(suite->object("ui_settingsTab"), PropertyListValue(7));
}

TEST_F(SettingsValueTypesStore, ListsOfEnumerationsAreRawValueArrays)
{
    const TypedKey<std::vector<PaymentNotificationType>> shown{"api_lastShowedPaymentNotifications", {}};
    // The list is stored as a property list array of raw values in the order given, not as JSON
    // data like the lists of records below.
    expectStored(shown, {PaymentNotificationType::paymentFailed, PaymentNotificationType::turnOnAutoRenewal},
                 PropertyListValue(PropertyListArray{"did_not_charge", "turned_off_renewal_and_support_provider"}));
    // An empty list is written as an empty array. It replaces the earlier list and stays distinct
    // from a missing entry.
    expectStored(shown, {}, PropertyListValue(PropertyListArray{}));
    expectStored(TypedKey<std::vector<PersistedRequestType>>{"t_requestTypes", {}},
                 {PersistedRequestType::connectionRating}, PropertyListValue(PropertyListArray{0}));

    // Entries that name no case are dropped.
    suite->set(shown.keyName(),
               PropertyListValue(PropertyListArray{"renewal_and_before_expired", "someday", "did_not_charge"}));
    // The middle entry "someday" is skipped and its neighbours keep their order, so three stored
    // entries give two values. One unknown value does not cost the user the rest of the list.
    EXPECT_EQ(shown.read(*suite),
              (std::vector{PaymentNotificationType::expiredPaymentMethod, PaymentNotificationType::paymentFailed}));
}

TEST_F(SettingsValueTypesStore, RecordsAreKeptAsJSONData)
{
    auto multihop = zurich();
    multihop->exitWidgetCluster = frankfurt();
    expectStored(TypedKey<std::optional<WidgetClusterRef>>{"ui_selectedCluster"}, std::optional(zurich()), json(zurichJSON));
    // The text for the multihop cluster is taken from the encoder because its exact form is pinned
    // by the WidgetCluster tests. What is checked here is the array around the records: list
    // order, commas and no spaces.
    expectStored(TypedKey<std::vector<WidgetClusterRef>>{"ui_recentClusters", {}}, {frankfurt(), multihop},
                 json("[" + frankfurtJSON + "," + Support::Coding::encode(multihop) + "]"));
    expectStored(TypedKey<SortOption>{"ui_clusterListSortOption", SortOption{}},
                 SortOption{ClusterListModel::SortField::alphabetically, ClusterListModel::SortDirection::descending},
                 json(R"({"direction":"descending","field":"alphabetically"})"));
    expectStored(TypedKey<std::vector<LocationSelectionConfig>>{"ui_favouriteClusters", {}},
                 {LocationSelectionConfig(idA, LocationCellType::region()),
                  LocationSelectionConfig(idB, LocationCellType::optimal(LocationCellOptimalType::nearest))},
                 json(R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","type":{"region":true}},)"
                      R"({"id":"0E984725-C51C-4BF4-9960-E1C80E27ABA0","type":{"optimal":1}}])"));
    // The request's body is the two bytes "{}", which base64 turns into "e30=". It stays an opaque
    // string inside the record's JSON, although the body is itself JSON.
    expectStored(TypedKey<std::vector<OVPersistedRequest>>{"api_persistedRequests", {}}, {rating(bytes("{}"))},
                 json(R"([{"body":"e30=","headers":{},"method":"POST",)"
                      R"("requestUrl":"https://api.example.com/v1/rating?session=7","type":0}])"));
}

TEST_F(SettingsValueTypesStore, UnencodableFavouritesLeaveTheStoredListAlone)
{
    const TypedKey<std::vector<LocationSelectionConfig>> favourites{"ui_favouriteClusters", {}};
    const std::vector<LocationSelectionConfig> kept{LocationSelectionConfig(idA, LocationCellType::generic())};
    // A good list is written first, so there is something that the failing write below could
    // damage.
    favourites.write(kept, *suite);
    const auto before = suite->object(favourites.keyName());

    // A search cell has no stored form, so encoding the list fails. The write does not throw; it
    // logs the failure and leaves the entry as it was, without clearing it or storing part of the
    // list.
    favourites.write({LocationSelectionConfig(idB, LocationCellType::search())}, *suite);
    EXPECT_EQ(suite->object(favourites.keyName()), before);
    EXPECT_EQ(favourites.read(*suite), kept);
    // Exactly one log entry is expected: the first write succeeded and must not log, and the
    // failed write must report itself once.
    EXPECT_EQ(logged("Failure encoding encodable of type").size(), 1u);
}

TEST_F(SettingsValueTypesStore, OneBadPersistedRequestEmptiesTheWholeList)
{
    const TypedKey<std::vector<OVPersistedRequest>> pending{"api_persistedRequests", {}};
    // The first request is valid and the second has type 1, which names no case. The list is
    // decoded as one JSON document, so the error in one entry fails all of it and the read returns
    // the key's default, an empty list. Arrays of raw values differ: they drop only the unknown
    // entry.
    suite->set(pending.keyName(),
               json(R"([{"headers":{},"method":"POST","requestUrl":"https://a.example/1","type":0},)"
                    R"({"headers":{},"method":"POST","requestUrl":"https://a.example/2","type":1}])"));
    EXPECT_TRUE(pending.read(*suite).empty());

    // The same first request stored alone is read correctly, which shows that the empty result
    // above came from the second entry and not from a flaw in the first.
    suite->set(pending.keyName(), json(R"([{"headers":{},"method":"POST","requestUrl":"https://a.example/1","type":0}])"));
    const OVPersistedRequest first("https://a.example/1", PersistedRequestType::connectionRating, std::nullopt, {}, "POST");
    EXPECT_EQ(pending.read(*suite), std::vector{first});
}

} // namespace
