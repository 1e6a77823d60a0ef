/*
 * Runs one table of valid and malformed texts against four types that are written as a JSON object
 * keyed by the case name. Each User entry brings a decoding function and its case names; the first
 * test builds the texts from them, and outcome() sorts the result or the exception into an Outcome
 * to compare. The second test pins the exact written text, reads values back and checks the
 * refusals of a case that needs a value.
 */
#include "OVModels/Coding/KeyedCase.hpp"
#include "OVModels/Features/AntivirusStateRecords.hpp"
#include "OVModels/Features/DNSProxyTunnelProviderMessage.hpp"
#include "OVModels/Features/SplitTunnelRecords.hpp"

#include "Support/Coding/JSON.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace OVModels;
using Support::Coding::DecodingError;

// wrongKeyCount is kept apart from typeMismatch although both arrive with the same error kind, so
// the table can tell a bad number of case keys from a value of the wrong JSON type.
enum class Outcome { reads, wrongKeyCount, typeMismatch, otherError };

// One table of the form's edge cases, run for every type written in it. `read` decodes the
// text and gives the case name it read.
struct User {
    // Used in failure messages only, to show which type a failing row belongs to.
    std::string name;
    // Lets DecodingError escape; outcome() is the one that catches and sorts it.
    std::function<std::string(const std::string&)> read;
    // A case and a second case, both of this type.
    std::string plainCase;
    // In the two-key texts this case always gets an empty object, even where it would need a
    // value. Those rows still expect wrongKeyCount, so the keys must be counted before a payload
    // is read.
    std::string otherCase;
    // The members the first case needs ("_0" of a case with a value), and those with more added.
    std::string members = "";
    // The "_0" here has no meaning for a case without a value and must be ignored like any other
    // extra member.
    std::string extraMembers = R"("x":1,"_0":2)";
};

// Writes to readCase only when decoding succeeds; after a failure the caller's string is
// unchanged.
Outcome outcome(const User& user, const std::string& json, std::string* readCase)
{
    try {
        *readCase = user.read(json);
        return Outcome::reads;
    } catch (const DecodingError& error) {
        // Must be tested before the kind: a wrong key count also has the kind typeMismatch, and
        // only the message tells the two apart. If that wording changes, such errors are counted
        // as typeMismatch and the table rows fail.
        if (std::string(error.what()).find("Invalid number of keys found, expected one.") != std::string::npos) {
            EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch) << json;
            return Outcome::wrongKeyCount;
        }
        return error.kind() == DecodingError::Kind::typeMismatch ? Outcome::typeMismatch : Outcome::otherError;
    }
}

std::string caseName(const AppMetadata::SigningId& id)
{
    switch (id.kind()) {
    // The identifier is part of the name, so a lost or altered value would show as well; it is
    // dereferenced only under the case that carries it.
    case AppMetadata::SigningId::Case::identified: return "identified:" + *id.identifier();
    case AppMetadata::SigningId::Case::noId: return "noId";
    case AppMetadata::SigningId::Case::undefinedYet: return "undefinedYet";
    }
    // Keeps the function from running off its end for a value outside the enumerators.
    return {};
}

const std::vector<User> users = {
    {"AntivirusInitializationState",
     [](const std::string& json) {
         // Indexed by the enumerator's number, so the order must match the enum's declaration. A
         // value past the end makes at() throw std::out_of_range, which outcome() does not catch,
         // and the test fails.
         const std::vector<std::string> names{"unknown", "initialized", "failureToInitialize"};
         return names.at(static_cast<std::size_t>(Support::Coding::decode<AntivirusInitializationState>(json)));
     },
     "initialized", "failureToInitialize"},
    {"RealtimeProtectionStatusAfterInitialization",
     [](const std::string& json) {
         const std::vector<std::string> names{"dontChange", "enable", "disable"};
         return names.at(
             static_cast<std::size_t>(Support::Coding::decode<RealtimeProtectionStatusAfterInitialization>(json)));
     },
     "enable", "disable"},
    {"AppMetadata.SigningId",
     [](const std::string& json) { return caseName(Support::Coding::decode<AppMetadata::SigningId>(json)); }, "noId",
     "undefinedYet"},
    // Every case of the provider message has a value.
    {"DNSProxyTunnelProviderMessage",
     [](const std::string& json) {
         // The payload is not examined here, only which case was read.
         const auto message = Support::Coding::decode<DNSProxyTunnelProviderMessage>(json);
         return std::string(message.kind() == DNSProxyTunnelProviderMessage::Case::saveCredentials
                                ? "saveCredentials"
                                : "updateWebContentBlockerCategories");
     },
     "updateWebContentBlockerCategories", "saveCredentials", R"("_0":5)", R"("_0":5,"x":1,"_1":"y")"},
};

TEST(KeyedCaseTest, TheFormsEdgeCasesForEveryUser)
{
    for (const auto& user : users) {
        const auto& a = user.plainCase;
        const auto& b = user.otherCase;
        // For a case without a value this is "{}"; for the provider message it is {"_0":5}, which
        // makes the first text {"updateWebContentBlockerCategories":{"_0":5}}.
        const auto body = "{" + user.members + "}";
        // A misspelled or wrongly capitalised case name counts as no key at all, hence
        // wrongKeyCount and not a type error. The last four rows have the wrong JSON type, either
        // in the case's value or at the top level.
        const std::vector<std::tuple<std::string, Outcome, std::string>> cases = {
            {"{\"" + a + "\":" + body + "}", Outcome::reads, a},
            // Members of the case's object are ignored, and so are keys that name no case.
            {"{\"" + a + "\":{" + user.extraMembers + "}}", Outcome::reads, a},
            {"{\"" + a + "\":" + body + ",\"other\":true}", Outcome::reads, a},
            {"{}", Outcome::wrongKeyCount, ""},
            {"{\"other\":{}}", Outcome::wrongKeyCount, ""},
            {"{\"" + a + "\":" + body + ",\"" + b + "\":{}}", Outcome::wrongKeyCount, ""},
            {"{\"" + b + "\":{},\"" + a + "\":" + body + "}", Outcome::wrongKeyCount, ""},
            // Case names match exactly.
            {"{\"" + std::string(1, static_cast<char>(std::toupper(a[0]))) + a.substr(1) + "\":" + body + "}",
             Outcome::wrongKeyCount, ""},
            {"{\"" + a + "\":true}", Outcome::typeMismatch, ""},
            {"{\"" + a + "\":[]}", Outcome::typeMismatch, ""},
            {"\"" + a + "\"", Outcome::typeMismatch, ""},
            {"[]", Outcome::typeMismatch, ""},
        };
        for (const auto& [json, expected, expectedCase] : cases) {
            // Fresh for every row, so a name left by an earlier text cannot satisfy a later check.
            std::string read;
            EXPECT_EQ(outcome(user, json, &read), expected) << user.name << " " << json;
            if (expected == Outcome::reads) {
                EXPECT_EQ(read, expectedCase) << user.name << " " << json;
            }
        }
        // null as the case's value is no object either.
        std::string read;
        // Only the refusal is asserted; which kind of failure it is stays open.
        EXPECT_NE(outcome(user, "{\"" + a + "\":null}", &read), Outcome::reads) << user.name;
    }
}

TEST(KeyedCaseTest, WritingAndReadingBack)
{
    // A case without a value is still written with an empty object, not as a bare string or null.
    EXPECT_EQ(Support::Coding::encode(AntivirusInitializationState::failureToInitialize), R"({"failureToInitialize":{}})");
    EXPECT_EQ(Support::Coding::encode(RealtimeProtectionStatusAfterInitialization::dontChange), R"({"dontChange":{}})");
    for (const auto state : {AntivirusInitializationState::unknown, AntivirusInitializationState::initialized,
                             AntivirusInitializationState::failureToInitialize}) {
        EXPECT_EQ(Support::Coding::decode<AntivirusInitializationState>(Support::Coding::encode(state)), state);
    }
    const auto identified = AppMetadata::SigningId::identified("com.example.app");
    EXPECT_EQ(Support::Coding::encode(identified), R"({"identified":{"_0":"com.example.app"}})");
    EXPECT_EQ(Support::Coding::decode<AppMetadata::SigningId>(Support::Coding::encode(identified)), identified);
    EXPECT_EQ(Support::Coding::encode(AppMetadata::SigningId::undefinedYet()), R"({"undefinedYet":{}})");
    // A case with a value needs it, of its type.
    EXPECT_THROW(Support::Coding::decode<AppMetadata::SigningId>(R"({"identified":{}})"), DecodingError);
    // The value under "_0" must be a string; in the next text it sits under "_1", which does not
    // stand in for "_0".
    EXPECT_THROW(Support::Coding::decode<AppMetadata::SigningId>(R"({"identified":{"_0":5}})"), DecodingError);
    EXPECT_THROW(Support::Coding::decode<AppMetadata::SigningId>(R"({"identified":{"_1":"x"}})"), DecodingError);
}

} // namespace
