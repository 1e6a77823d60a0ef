// The rows of the connection information view.

#include "OVModels/VPN/VpnInformationType.hpp"
#include "OVModels/tests/ServerLocationsTestSupport.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace OVModels;
using InfoRow = VpnInformationType;
using RowCase = VpnInformationType::Case;
using Platform::AttributedString;

class VPNInformationRowsTest : public ShippedTablesTest {};
// Prefers German, so the same rows can be checked against the translated tables.
class VPNInformationRowsGermanTest : public ShippedTablesTest {
protected:
    VPNInformationRowsGermanTest() : ShippedTablesTest({"de"}) {}
};

TEST_F(VPNInformationRowsTest, TableOfEveryRow)
{
    // A run is start, length and attributes, so {0, 1} makes just the leading "1" bold.
    const auto range = AttributedString::make("1 of 3", {{0, 1, {{"font", "bold"}}}});
    struct Expected {
        InfoRow row;
        std::optional<std::string> title;
        std::optional<std::string> subtitle;
        bool clickable;
        bool setting;
        std::string identifier;
    };
    // In this table the setting rows have a title and no subtitle. The other rows have a subtitle
    // or, for ip, neither text. The row for connectionTime is the one that cannot be clicked. Both
    // rotator rows share the title and the identifier "ip_rotator", so the identifier does not
    // tell them apart.
    const std::vector<Expected> rows = {
        {InfoRow::ipRotatorWithRange(range), "Rotate IP address", std::nullopt, true, true, "ip_rotator"},
        {InfoRow::ipRandomizer(range), "Multi IP", std::nullopt, true, true, "ip_randomizer"},
        {InfoRow(RowCase::connectionTime), std::nullopt, "Connection time", false, false, "connection_time"},
        {InfoRow(RowCase::ip), std::nullopt, std::nullopt, true, false, "ip"},
        {InfoRow(RowCase::currentProtocol), std::nullopt, "Protocol", true, false, "current_protocol"},
        {InfoRow(RowCase::killSwitch), "Kill Switch", std::nullopt, true, true, "kill_switch"},
        {InfoRow(RowCase::autoConnect), "Auto-connect", std::nullopt, true, true, "auto_connect"},
        {InfoRow(RowCase::ipRotator), "Rotate IP address", std::nullopt, true, true, "ip_rotator"},
        {InfoRow(RowCase::veldana), "Veldana", std::nullopt, true, true, "vel_dana"},
        {InfoRow(RowCase::invisibleOnLan), "Invisibility on LAN", std::nullopt, true, true, "invisible_on_lan"},
        {InfoRow(RowCase::currentLocation), std::nullopt, "Location", true, false, "current_location"},
        {InfoRow(RowCase::trelvane), "Trelvane", std::nullopt, true, true, "trelvane"},
    };
    for (const auto& expected : rows) {
        SCOPED_TRACE(expected.identifier);
        EXPECT_EQ(expected.row.title(), expected.title);
        EXPECT_EQ(expected.row.subtitle(), expected.subtitle);
        EXPECT_EQ(expected.row.isClickable(), expected.clickable);
        EXPECT_EQ(expected.row.isSetting(), expected.setting);
        EXPECT_EQ(expected.row.accessabilityIdentified(), expected.identifier);
        // Two kinds hold the range text. For the others attributedSubtitle() must differ from it,
        // so the comparison is checked in both directions.
        const bool carries = expected.row.kind() == RowCase::ipRotatorWithRange || expected.row.kind() == RowCase::ipRandomizer;
        EXPECT_EQ(expected.row.attributedSubtitle() == range, carries);
    }
    // A row kind that needs a text cannot exist without one: the plain constructor refuses the
    // kind, and the factory refuses a null text.
    EXPECT_THROW(InfoRow(RowCase::ipRandomizer), std::invalid_argument);
    EXPECT_THROW(InfoRow::ipRotatorWithRange(nullptr), std::invalid_argument);
}

TEST_F(VPNInformationRowsTest, EqualityComparesCaseAndText)
{
    // Two separate objects with equal content. Rows built from them must compare equal, so
    // equality has to look at the text and its runs and not at the object's address.
    const auto a = AttributedString::make("1 of 3", {{0, 1, {{"font", "bold"}}}});
    const auto same = AttributedString::make("1 of 3", {{0, 1, {{"font", "bold"}}}});
    // Same characters, but bold over two of them instead of one; that is enough to make the rows
    // differ.
    const auto otherRuns = AttributedString::make("1 of 3", {{0, 2, {{"font", "bold"}}}});
    EXPECT_EQ(InfoRow::ipRandomizer(a), InfoRow::ipRandomizer(same));
    EXPECT_NE(InfoRow::ipRandomizer(a), InfoRow::ipRandomizer(otherRuns));
    EXPECT_NE(InfoRow::ipRandomizer(a), InfoRow::ipRotatorWithRange(a));
    // The titles are equal, but the kinds are not, and the kind decides.
    EXPECT_NE(InfoRow::ipRotatorWithRange(a), InfoRow(RowCase::ipRotator));
    EXPECT_EQ(InfoRow(RowCase::ip), InfoRow(RowCase::ip));
    // A run must lie inside the text: start 2 plus length 2 reaches 4, past the 3 characters of
    // "abc".
    EXPECT_THROW(AttributedString("abc", {{2, 2, {}}}), std::out_of_range);
}

TEST_F(VPNInformationRowsGermanTest, TitlesFollowThePreferredLanguage)
{
    EXPECT_EQ(InfoRow(RowCase::ipRotator).title(), "IP-Adresse wechseln");
    EXPECT_EQ(InfoRow(RowCase::invisibleOnLan).title(), "Unsichtbar im lokalen Netzwerk");
    EXPECT_EQ(InfoRow(RowCase::connectionTime).subtitle(), "Verbindungsdauer");
    EXPECT_EQ(InfoRow(RowCase::currentLocation).subtitle(), "Standort");
    EXPECT_EQ(InfoRow(RowCase::veldana).title(), "Veldana");
    // The range text is supplied by the caller and is not translated by the row, which looks up
    // just its title.
    const auto range = AttributedString::make("1 von 3", {});
    EXPECT_EQ(InfoRow::ipRandomizer(range).title(), "Multi-IP");
}

} // namespace
