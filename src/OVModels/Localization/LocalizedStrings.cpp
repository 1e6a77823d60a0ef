/*
 * Builds the texts that a single table lookup cannot give. Country, city and menu names go through
 * tr() with a key that is partly formed here, and a city that comes back as its own key counts as
 * missing. The cluster, error and onboarding functions gather their parts and hand them to
 * overloads of the same name that take the finished strings. The data-usage agreement joins three
 * texts into styled runs, measuring the start of the second to align its wrapped lines.
 */
#include "OVModels/Localization/LocalizedStrings.hpp"

#include "OVModels/Bundle/BundleInfo.hpp"
#include "OVModels/Locale/LocalePreferences.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace L10n {

namespace {

// Uses the root locale so that the result is the same in any user language; Turkish rules, for
// instance, would lower "I" to a dotless letter.
std::string lowercased(const std::string& text)
{
    std::string out;
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

// `from` must not be empty: find() would match at each position and the loop would not end.
std::string replacedAll(std::string text, const std::string& from, const std::string& to)
{
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Continues behind the inserted text, so a replacement that contains `from` is not
        // replaced again. With an empty `to` the position stays, which also catches the second of
        // two adjacent blanks.
        at += to.size();
    }
    return text;
}

// Byte offset of the first letter of any script, or none.
std::optional<std::size_t> firstLetter(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t offset = 0;
    while (offset < length) {
        // U8_NEXT moves offset past the character, so its start is saved first. Malformed bytes
        // give a negative c and are skipped. In "• Text" the bullet takes three bytes and the
        // blank one, so the result is 4.
        const auto start = offset;
        UChar32 c;
        U8_NEXT(bytes, offset, length, c);
        if (c >= 0 && u_isalpha(c)) {
            return static_cast<std::size_t>(start);
        }
    }
    return std::nullopt;
}

} // namespace

std::string localizedCountry(const std::string& countryCode, const std::optional<std::string>& /*defaultValue*/)
{
    return tr(Countries::_table, countryCode);
}

std::string localizedCity(const std::string& countryCode, const std::string& location, const Platform::Locale& /*locale*/,
                          const std::optional<std::string>& defaultValue)
{
    // "US" and "New York" give the key "US_NewYork".
    const auto key = countryCode + "_" + replacedAll(location, " ", "");
    auto text = tr(Cities::_table, key);
    if (lowercased(text) == lowercased(key)) {
        return defaultValue ? *defaultValue : location;
    }
    return text;
}

std::string localizedMenuTitle(const std::string& title)
{
    const auto key = replacedAll(title, "..", "Ellipsis");
    // A title with the placeholder is looked up as written, with the display name passed as the
    // argument to fill in.
    if (key.find("<app_name>") != std::string::npos) {
        return tr(Menu::_table, title, std::nullopt, {OVModels::mainAppDisplayName()});
    }
    return tr(Menu::_table, key);
}

std::string Connection::clusterFullTitle(const OVModels::OVClusterProtocol& cluster)
{
    const auto location = cluster.location();
    return clusterFullTitle(location.country.localizedName, location.localizedName);
}

std::string Connection::multihopConnectionDescription(const OVModels::OVClusterProtocol& cluster)
{
    // A cluster without an exit gives null here, and the exit country is then passed as an empty
    // string.
    const auto* exit = cluster.exitCluster();
    return multihopConnectionDescription(cluster.location().country.localizedName,
                                         exit ? exit->location().country.localizedName : std::string());
}

std::string Error::vpnReconnectionNeededMessageForWord(bool enable, const std::string& feature)
{
    const auto word = enable ? vpnReconnectionNeededEnableWord() : vpnReconnectionNeededDisableWord();
    // The arguments fill the sentence by position, so swapping them changes the word order. Both
    // are strings, which keeps these calls away from the bool template that leads back here.
    if (OVModels::Locale::preferred().languageCode() == std::optional<std::string>("de")) {
        return vpnReconnectionNeededMessage(feature, word);
    }
    return vpnReconnectionNeededMessage(word, feature);
}

std::string Onboarding::permissionsNeagentDescription()
{
    return permissionsNeagentDescription(permissionsNeagentSystemPasswordText(), permissionsNeagentAlwaysAllowButtonTitle());
}

std::string Onboarding::permissionsVpnConfigurationDescription()
{
    return permissionsVpnConfigurationDescription(permissionsVpnConfigurationAllowAddButtonTitle());
}

OVModels::StyledText::AttributedString DataUsageCovenant::dataUsageCovenantAttributedString(
    std::shared_ptr<const OVModels::StyledText::Font> font, const OVModels::StyledText::Color& color, bool isUserAuthorized)
{
    using namespace OVModels::StyledText;
    const auto part1 = dataUsageCovenantTextPart1();
    const auto part2 = isUserAuthorized ? dataUsageCovenantTextPart2WhithoutEmail() : dataUsageCovenantTextPart2();
    const auto part3 = dataUsageCovenantTextPart3();

    // The fields are first-line indent, head indent, spacing and spacing before, so parts 2 and 3
    // get 16 points above them.
    const ParagraphStyle style1{0, 0, 0, 0};
    ParagraphStyle style2{0, 0, 0, 16};
    const ParagraphStyle style3{0, 0, 0, 16};
    const Attributes base{font, color, style1};
    auto attributes2 = base;
    auto attributes3 = base;
    attributes3.paragraphStyle = style3;

    // Without a font or a letter the wrapped lines start level with the first one. Otherwise the
    // width of what precedes the letter is added: if "• " measures 9 points, the head indent is 0
    // + 9 = 9.
    style2.headIndent = style2.firstLineIndent;
    if (const auto letter = firstLetter(part2); letter && font) {
        style2.headIndent = style2.firstLineIndent + font->width(std::string_view(part2).substr(0, *letter));
    }
    attributes2.paragraphStyle = style2;

    AttributedString text;
    // append() puts nothing between the runs, so any line break between the parts has to come from
    // the texts themselves.
    text.append(part1, base);
    text.append(part2, attributes2);
    text.append(part3, attributes3);
    return text;
}

} // namespace L10n
