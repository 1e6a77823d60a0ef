/*
 * Converts country codes in both directions from one constant table. Both lookups first upper-case
 * the input through ICU and then need an exact match, so case is forgiven but blanks or extra
 * characters are not. The three-letter direction uses a hash map built from the table on first
 * use; the two-letter direction scans the table itself. Results are returned as owned strings,
 * independent of the table and of the caller's buffer.
 */
#include "OVModels/CountryCodes/CountryCodes.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <unordered_map>

namespace OVModels::CountryCodes {

namespace {

// The officially assigned codes of ISO 3166-1, ordered by English short name.
constexpr std::array<Pair, 249> table = {{
    {"AFG", "AF"}, {"ALB", "AL"}, {"DZA", "DZ"}, {"ASM", "AS"}, {"AND", "AD"}, {"AGO", "AO"}, {"AIA", "AI"},
    {"ATA", "AQ"}, {"ATG", "AG"}, {"ARG", "AR"}, {"ARM", "AM"}, {"ABW", "AW"}, {"AUS", "AU"}, {"AUT", "AT"},
    {"AZE", "AZ"}, {"BHS", "BS"}, {"BHR", "BH"}, {"BGD", "BD"}, {"BRB", "BB"}, {"BLR", "BY"}, {"BEL", "BE"},
    {"BLZ", "BZ"}, {"BEN", "BJ"}, {"BMU", "BM"}, {"BTN", "BT"}, {"BOL", "BO"}, {"BIH", "BA"}, {"BWA", "BW"},
    {"BVT", "BV"}, {"BRA", "BR"}, {"IOT", "IO"}, {"VGB", "VG"}, {"BRN", "BN"}, {"BGR", "BG"}, {"BFA", "BF"},
    {"BDI", "BI"}, {"KHM", "KH"}, {"CMR", "CM"}, {"CAN", "CA"}, {"CPV", "CV"}, {"BES", "BQ"}, {"CYM", "KY"},
    {"CAF", "CF"}, {"TCD", "TD"}, {"CHL", "CL"}, {"CHN", "CN"}, {"CXR", "CX"}, {"CCK", "CC"}, {"COL", "CO"},
    {"COM", "KM"}, {"COG", "CG"}, {"COD", "CD"}, {"COK", "CK"}, {"CRI", "CR"}, {"HRV", "HR"}, {"CUB", "CU"},
    {"CUW", "CW"}, {"CYP", "CY"}, {"CZE", "CZ"}, {"CIV", "CI"}, {"DNK", "DK"}, {"DJI", "DJ"}, {"DMA", "DM"},
    {"DOM", "DO"}, {"ECU", "EC"}, {"EGY", "EG"}, {"SLV", "SV"}, {"GNQ", "GQ"}, {"ERI", "ER"}, {"EST", "EE"},
    {"SWZ", "SZ"}, {"ETH", "ET"}, {"FLK", "FK"}, {"FRO", "FO"}, {"FJI", "FJ"}, {"FIN", "FI"}, {"FRA", "FR"},
    {"GUF", "GF"}, {"PYF", "PF"}, {"ATF", "TF"}, {"GAB", "GA"}, {"GMB", "GM"}, {"GEO", "GE"}, {"DEU", "DE"},
    {"GHA", "GH"}, {"GIB", "GI"}, {"GRC", "GR"}, {"GRL", "GL"}, {"GRD", "GD"}, {"GLP", "GP"}, {"GUM", "GU"},
    {"GTM", "GT"}, {"GGY", "GG"}, {"GIN", "GN"}, {"GNB", "GW"}, {"GUY", "GY"}, {"HTI", "HT"}, {"HMD", "HM"},
    {"HND", "HN"}, {"HKG", "HK"}, {"HUN", "HU"}, {"ISL", "IS"}, {"IND", "IN"}, {"IDN", "ID"}, {"IRN", "IR"},
    {"IRQ", "IQ"}, {"IRL", "IE"}, {"IMN", "IM"}, {"ISR", "IL"}, {"ITA", "IT"}, {"JAM", "JM"}, {"JPN", "JP"},
    {"JEY", "JE"}, {"JOR", "JO"}, {"KAZ", "KZ"}, {"KEN", "KE"}, {"KIR", "KI"}, {"KWT", "KW"}, {"KGZ", "KG"},
    {"LAO", "LA"}, {"LVA", "LV"}, {"LBN", "LB"}, {"LSO", "LS"}, {"LBR", "LR"}, {"LBY", "LY"}, {"LIE", "LI"},
    {"LTU", "LT"}, {"LUX", "LU"}, {"MAC", "MO"}, {"MDG", "MG"}, {"MWI", "MW"}, {"MYS", "MY"}, {"MDV", "MV"},
    {"MLI", "ML"}, {"MLT", "MT"}, {"MHL", "MH"}, {"MTQ", "MQ"}, {"MRT", "MR"}, {"MUS", "MU"}, {"MYT", "YT"},
    {"MEX", "MX"}, {"FSM", "FM"}, {"MDA", "MD"}, {"MCO", "MC"}, {"MNG", "MN"}, {"MNE", "ME"}, {"MSR", "MS"},
    {"MAR", "MA"}, {"MOZ", "MZ"}, {"MMR", "MM"}, {"NAM", "NA"}, {"NRU", "NR"}, {"NPL", "NP"}, {"NLD", "NL"},
    {"NCL", "NC"}, {"NZL", "NZ"}, {"NIC", "NI"}, {"NER", "NE"}, {"NGA", "NG"}, {"NIU", "NU"}, {"NFK", "NF"},
    {"PRK", "KP"}, {"MKD", "MK"}, {"MNP", "MP"}, {"NOR", "NO"}, {"OMN", "OM"}, {"PAK", "PK"}, {"PLW", "PW"},
    {"PSE", "PS"}, {"PAN", "PA"}, {"PNG", "PG"}, {"PRY", "PY"}, {"PER", "PE"}, {"PHL", "PH"}, {"PCN", "PN"},
    {"POL", "PL"}, {"PRT", "PT"}, {"PRI", "PR"}, {"QAT", "QA"}, {"ROU", "RO"}, {"RUS", "RU"}, {"RWA", "RW"},
    {"REU", "RE"}, {"WSM", "WS"}, {"SMR", "SM"}, {"SAU", "SA"}, {"SEN", "SN"}, {"SRB", "RS"}, {"SYC", "SC"},
    {"SLE", "SL"}, {"SGP", "SG"}, {"SXM", "SX"}, {"SVK", "SK"}, {"SVN", "SI"}, {"SLB", "SB"}, {"SOM", "SO"},
    {"ZAF", "ZA"}, {"SGS", "GS"}, {"KOR", "KR"}, {"SSD", "SS"}, {"ESP", "ES"}, {"LKA", "LK"}, {"BLM", "BL"},
    {"SHN", "SH"}, {"KNA", "KN"}, {"LCA", "LC"}, {"MAF", "MF"}, {"SPM", "PM"}, {"VCT", "VC"}, {"SDN", "SD"},
    {"SUR", "SR"}, {"SJM", "SJ"}, {"SWE", "SE"}, {"CHE", "CH"}, {"SYR", "SY"}, {"STP", "ST"}, {"TWN", "TW"},
    {"TJK", "TJ"}, {"TZA", "TZ"}, {"THA", "TH"}, {"TLS", "TL"}, {"TGO", "TG"}, {"TKL", "TK"}, {"TON", "TO"},
    {"TTO", "TT"}, {"TUN", "TN"}, {"TUR", "TR"}, {"TKM", "TM"}, {"TCA", "TC"}, {"TUV", "TV"}, {"UMI", "UM"},
    {"VIR", "VI"}, {"UGA", "UG"}, {"UKR", "UA"}, {"ARE", "AE"}, {"GBR", "GB"}, {"USA", "US"}, {"URY", "UY"},
    {"UZB", "UZ"}, {"VUT", "VU"}, {"VAT", "VA"}, {"VEN", "VE"}, {"VNM", "VN"}, {"WLF", "WF"}, {"ESH", "EH"},
    {"YEM", "YE"}, {"ZMB", "ZM"}, {"ZWE", "ZW"}, {"ALA", "AX"},
}};

// Full Unicode upper-casing with root rules, so the user's locale (Turkish dotted i, ...) never
// changes the result.
std::string upperCased(std::string_view code)
{
    // ICU works on UTF-16, so the text is converted here and back below. Malformed UTF-8 becomes
    // replacement characters, which match no code, so bad input ends as "not found" rather than as
    // an error.
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(code.data(), static_cast<int32_t>(code.size())));
    // Full case mapping can change the length: "ß" becomes "SS". The length of the input therefore
    // says nothing certain about the length of the key that is looked up. With Turkish rules "in"
    // would become "İN" and miss the entry "IN".
    text.toUpper(icu::Locale::getRoot());
    std::string result;
    text.toUTF8String(result);
    return result;
}

// Keys and values are views of the string literals in the table, which live as long as the
// program, so the map copies no text and its views cannot dangle.
const std::unordered_map<std::string_view, std::string_view>& byAlpha3()
{
    // A function-local static is initialised once, even when several threads arrive together, and
    // the map is const afterwards, so concurrent lookups need no lock.
    static const auto map = [] {
        std::unordered_map<std::string_view, std::string_view> m;
        // Reserving room for all 249 entries up front avoids rehashing while the map fills.
        m.reserve(table.size());
        for (const auto& pair : table) {
            // emplace would keep the first of two equal keys and drop the second silently, so this
            // index relies on the three-letter codes being unique.
            m.emplace(pair.alpha3, pair.alpha2);
        }
        return m;
    }();
    return map;
}

} // namespace

const std::array<Pair, 249>& pairs()
{
    return table;
}

// A lookup is needed because the short code cannot be cut from the long one: "CHE" gives "CH", but
// "CHL" gives "CL" and "CHN" gives "CN".
std::optional<std::string> alpha3ToAlpha2(std::string_view code)
{
    const auto& map = byAlpha3();
    // The upper-cased temporary is viewed only during find and lives until the end of this
    // statement. The iterator refers to the map's own entry, so it stays valid afterwards.
    const auto found = map.find(upperCased(code));
    if (found == map.end()) {
        return std::nullopt;
    }
    return std::string(found->second);
}

std::optional<std::string> alpha2ToAlpha3(std::string_view code)
{
    const auto upper = upperCased(code);
    // The table is ordered by country name, so neither column is sorted ("DZ" comes before "AS")
    // and a binary search would not work. At most 249 short comparisons are made, and the first
    // match is the only one because two-letter codes are unique.
    for (const auto& pair : table) {
        if (pair.alpha2 == upper) {
            return std::string(pair.alpha3);
        }
    }
    // Empty input also ends here, since no entry has an empty code.
    return std::nullopt;
}

} // namespace OVModels::CountryCodes
