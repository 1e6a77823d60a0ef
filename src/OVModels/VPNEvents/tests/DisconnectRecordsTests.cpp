// The user's last disconnect, as JSON and as the VPN settings keep it.

#include "OVModels/Settings/OVSettings.hpp"
#include "OVModels/VPNEvents/IntentionalDisconnectRecord.hpp"
#include "OVModels/tests/SettingsTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace disconnect_records_tests {

using namespace OVModels;
using nlohmann::json;
namespace Coding = Support::Coding;

TEST(IntentionalDisconnectRecordTest, JSONTable)
{
    // The source is stored under the spelling "main_disconnet_button"; a text with "disconnect" in
    // that place is among the refused ones below, so the spelling belongs to the stored format.
    const IntentionalDisconnectRecord withSource{Platform::Date{12.5}, ConnectionEventSource::mainDisconnectButton};
    const json written = json::parse(Coding::encode(withSource));
    EXPECT_EQ(written, json::parse(R"({"date":12.5,"source":"main_disconnet_button"})"));
    EXPECT_EQ(Coding::decode<IntentionalDisconnectRecord>(written.dump()), withSource);

    // An absent source is left out when written; a null source reads as absent, and the unknown
    // member x is ignored.
    const IntentionalDisconnectRecord withoutSource{Platform::Date{-1}, std::nullopt};
    EXPECT_EQ(json::parse(Coding::encode(withoutSource)), json::parse(R"({"date":-1})"));
    EXPECT_EQ(Coding::decode<IntentionalDisconnectRecord>(R"({"date":-1,"source":null,"x":true})"), withoutSource);

    // The date is required and must be a number. The source may be missing, but one that is
    // present must be a known text, so 3 is refused rather than read as absent.
    for (const char* unreadable : {R"({})", R"({"source":"widget"})", R"({"date":"2020-01-01"})", R"({"date":null})",
                                   R"({"date":1,"source":"main_disconnect_button"})", R"({"date":1,"source":3})"}) {
        EXPECT_THROW(Coding::decode<IntentionalDisconnectRecord>(unreadable), Coding::DecodingError) << unreadable;
    }
}

class DisconnectRecordsSettingsTest : public SettingsTestSupport::SettingsFixture {};

TEST_F(DisconnectRecordsSettingsTest, LastIntentionalDisconnectUnreadableIsAbsentAbsentRemoves)
{
    const auto vpn = OVSettings(suite, suite).vpn;
    EXPECT_FALSE(vpn.lastIntentionalDisconnect());
    const IntentionalDisconnectRecord record{Platform::Date{3.25}, ConnectionEventSource::widget};
    vpn.setLastIntentionalDisconnect(record);
    // Reading the raw bytes under the key checks the stored form itself, apart from the getter.
    const auto stored = suite->data("vpn_lastIntentionalDisconnect");
    ASSERT_TRUE(stored);
    EXPECT_EQ(json::parse(stored->begin(), stored->end()), json::parse(R"({"date":3.25,"source":"widget"})"));
    EXPECT_EQ(vpn.lastIntentionalDisconnect(), record);
    // The getter turns a failed decode into no value instead of throwing: here an unknown source,
    // a missing date and a text that is not JSON.
    for (const std::string unreadable : {R"({"date":3.25,"source":"nowhere"})", R"({"source":"widget"})", "{"}) {
        suite->set("vpn_lastIntentionalDisconnect", Platform::PropertyListValue(SettingsTestSupport::bytes(unreadable)));
        EXPECT_FALSE(vpn.lastIntentionalDisconnect()) << unreadable;
    }
    vpn.setLastIntentionalDisconnect(record);
    vpn.setLastIntentionalDisconnect(std::nullopt);
    // The getter would also report absent for an unreadable entry, so the raw lookup shows that
    // the entry itself is gone.
    EXPECT_FALSE(suite->object("vpn_lastIntentionalDisconnect"));
}

} // namespace disconnect_records_tests
