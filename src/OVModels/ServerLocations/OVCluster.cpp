/*
 * Gives the location value its behaviour: text tables for types and tags, load bands, changed
 * copies, equality and hashing, and the rewriting of host names into authentication addresses.
 * Copies of an OVCluster share one constant Fields block, so settingLoad touches only inline
 * state, while settingCountryHasSingleLocation has to build a new block. The host name pattern in
 * serverNumberMatch serves both the "#NNN" number and the address rewriting, so a change to it
 * affects both. The tag list behind allCases and setAllCases is shared by the whole process and is
 * reached only under its mutex.
 */
#include "OVModels/ServerLocations/OVCluster.hpp"

#include "OVModels/Constants/Constants.hpp"
#include "OVModels/Locale/LocalePreferences.hpp"

#include <array>
#include <functional>
#include <mutex>
#include <utility>

namespace OVModels {

namespace {

// Read in both directions, by rawValue and by ovClusterTypeFromRawValue, so each type and each
// text may appear only once. A new type needs an entry here, or rawValue throws for it.
constexpr std::array<std::pair<OVClusterType, std::string_view>, 9> ovClusterTypeRawValues{{
    {OVClusterType::generic, "generic"},
    {OVClusterType::static_, "static"},
    {OVClusterType::double_, "double"},
    {OVClusterType::transit, "transit"},
    {OVClusterType::exit, "exit"},
    {OVClusterType::obfuscated, "obfuscated"},
    {OVClusterType::dedicatedIp, "dedicated_ip"},
    {OVClusterType::region, "region"},
    {OVClusterType::zephrel, "zeph_rel"},
}};

// Plain ASCII ranges, so the result does not depend on the C locale and upper-case host names do
// not match.
bool isHostLower(char c) noexcept { return c >= 'a' && c <= 'z'; }
bool isHostDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// Length of the match of ^[a-z]{2}-[a-z]{3}-st[0-9]{3} at the start of `text`, or 0.
std::size_t serverNumberMatch(std::string_view text) noexcept
{
    // Twelve characters: two letters, a dash, three letters, "-st" and three digits. The size
    // check comes first because the fixed indexes up to 11 below rely on it.
    constexpr std::size_t length = 2 + 1 + 3 + 3 + 3;
    if (text.size() < length) {
        return 0;
    }
    // Only the front is tested, so "us-nyc-st001.example" matches with length 12, and whatever
    // follows the third digit is ignored.
    const bool matches = isHostLower(text[0]) && isHostLower(text[1]) && text[2] == '-' && isHostLower(text[3]) && isHostLower(text[4])
        && isHostLower(text[5]) && text.substr(6, 3) == "-st" && isHostDigit(text[9]) && isHostDigit(text[10]) && isHostDigit(text[11]);
    return matches ? length : 0;
}

// Drops empty pieces, so "a..b" gives "a" and "b", and an empty text or one made only of
// separators gives an empty vector.
std::vector<std::string> splitNonEmpty(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        // A failed find gives npos, which min turns into the end of the text. The last piece is
        // then taken, start moves past the size, and the loop ends.
        const auto end = std::min(text.find(separator, start), text.size());
        if (end > start) {
            parts.emplace_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

std::mutex ovClusterTagCasesMutex;
// Hands out a reference to the shared list, so a caller must hold ovClusterTagCasesMutex until it
// has finished with that reference. The list is built on the first call.
std::vector<OVClusterTag>& ovClusterTagCases()
{
    static std::vector<OVClusterTag> cases{OVClusterTag::virtual_(), OVClusterTag::p2p(), OVClusterTag::physical()};
    return cases;
}

} // namespace

std::string rawValue(OVClusterType type)
{
    for (const auto& [value, raw] : ovClusterTypeRawValues) {
        if (value == type) {
            return std::string(raw);
        }
    }
    // Reached only by a value without a table entry, such as an integer cast to the enum.
    throw std::invalid_argument("rawValue: not a location type");
}

std::optional<OVClusterType> ovClusterTypeFromRawValue(std::string_view rawValue)
{
    for (const auto& [value, raw] : ovClusterTypeRawValues) {
        if (raw == rawValue) {
            return value;
        }
    }
    return std::nullopt;
}

std::string analyticsValue(OVClusterType type)
{
    // Has no default label, so a compiler that checks enum switches can point out a newly added
    // type that is not handled here.
    switch (type) {
    case OVClusterType::generic:
        return "Locations";
    case OVClusterType::static_:
        return "StaticIp";
    case OVClusterType::double_:
    case OVClusterType::transit:
    case OVClusterType::exit:
        return "Multihop";
    case OVClusterType::obfuscated:
        return "Multiport";
    case OVClusterType::dedicatedIp:
        return "Dedicated IP";
    case OVClusterType::region:
        return "Region";
    case OVClusterType::zephrel:
        return "Zephrel";
    }
    throw std::invalid_argument("analyticsValue: not a location type");
}

// The band starts as unknown and stays so for a negative load or one above 100. Both ends of each
// range are inclusive: 20 is low and 21 is mid.
OVClusterLoadType::OVClusterLoadType(std::int64_t load) noexcept : band_(Band::unknown), load_(load)
{
    if (load >= 0 && load <= 5) {
        band_ = Band::empty;
    } else if (load >= 6 && load <= 20) {
        band_ = Band::low;
    } else if (load >= 21 && load <= 50) {
        band_ = Band::mid;
    } else if (load >= 51 && load <= 65) {
        band_ = Band::midHigh;
    } else if (load >= 66 && load <= 80) {
        band_ = Band::high;
    } else if (load >= 81 && load <= 100) {
        band_ = Band::full;
    }
}

std::optional<std::int64_t> OVClusterLoadType::unknownLoad() const noexcept
{
    return band_ == Band::unknown ? std::optional<std::int64_t>(load_) : std::nullopt;
}

std::int64_t OVClusterLoadType::percentageValue() const noexcept
{
    // Gives one fixed figure per band rather than the load itself: a load of 70 falls in high and
    // yields 56. An unknown load yields 0, below the 5 of an empty one.
    switch (band_) {
    case Band::unknown:
        return 0;
    case Band::empty:
        return 5;
    case Band::low:
        return 20;
    case Band::mid:
        return 32;
    case Band::midHigh:
        return 49;
    case Band::high:
        return 56;
    case Band::full:
        return 66;
    }
    return 0;
}

bool operator<(const OVClusterLoadType& a, const OVClusterLoadType& b) noexcept
{
    using Band = OVClusterLoadType::Band;
    // The unknown cases must be settled before the final comparison, because unknown is the first
    // enumerator and would otherwise rank below every band.
    if (a.band_ == Band::unknown && b.band_ == Band::unknown) {
        return a.load_ < b.load_;
    }
    if (a.band_ == Band::unknown) {
        return false;
    }
    if (b.band_ == Band::unknown) {
        return a.band_ == Band::empty;
    }
    // Ranks by the declaration order of Band, so reordering the enumerators changes how loads
    // sort.
    return static_cast<int>(a.band_) < static_cast<int>(b.band_);
}

bool operator==(const OVClusterLoadType& a, const OVClusterLoadType& b) noexcept
{
    // Two loads in the same band are equal whatever their numbers, so 7 equals 20. Unknown loads
    // must also share the number, so 101 and 150 differ.
    return a.band_ == b.band_ && (a.band_ != OVClusterLoadType::Band::unknown || a.load_ == b.load_);
}

OVClusterTag::OVClusterTag(std::string rawValue) : kind_(Kind::unknown), raw_(std::move(rawValue))
{
    // Compares raw_ because the parameter has already been moved from. The text is kept for known
    // kinds too, since rawValue and equality read it.
    if (raw_ == "virtual") {
        kind_ = Kind::virtual_;
    } else if (raw_ == "p2p") {
        kind_ = Kind::p2p;
    } else if (raw_ == "physical") {
        kind_ = Kind::physical;
    }
}

std::string OVClusterTag::localizedTitle() const
{
    switch (kind_) {
    case Kind::virtual_:
        return "Virtual";
    case Kind::p2p:
        return "P2P";
    case Kind::physical:
        return "Physical";
    case Kind::unknown:
        break;
    }
    return raw_;
}

std::optional<std::string> OVClusterTag::localizedDescription() const
{
    switch (kind_) {
    case Kind::virtual_:
        return "VIRTUAL";
    case Kind::p2p:
        return "P2P DESCRIPTION";
    case Kind::physical:
        return "PHYSICAL DESCRIPTION";
    case Kind::unknown:
        break;
    }
    return std::nullopt;
}

std::vector<OVClusterTag> OVClusterTag::allCases()
{
    std::lock_guard lock(ovClusterTagCasesMutex);
    // The returned copy is made before the lock is released, so the caller's vector is independent
    // of later setAllCases calls.
    return ovClusterTagCases();
}

void OVClusterTag::setAllCases(std::vector<OVClusterTag> tags)
{
    std::lock_guard lock(ovClusterTagCasesMutex);
    // Replaces the whole list, keeping the given order and any duplicates. Copies handed out
    // earlier do not change.
    ovClusterTagCases() = std::move(tags);
}

std::string OVClusterUnrestrictedDetails::description() const
{
    return "UnrestrictedDetails(id: \"" + id.uuidString() + "\", entryIPValue: \"" + entryIPValue + "\")";
}

namespace {
// These texts become what() of the exception, so renaming one changes the messages that handlers
// and logs see.
const char* ovClusterErrorCaseName(OVClusterError::Case errorCase)
{
    using C = OVClusterError::Case;
    switch (errorCase) {
    case C::persistentClusterHasNotValidID:
        return "persistentClusterHasNotValidID";
    case C::circularReferenceDetected:
        return "circularReferenceDetected";
    case C::persistentLocationIsNil:
        return "persistentLocationIsNil";
    case C::persistentRegionIsNil:
        return "persistentRegionIsNil";
    case C::persistentRegionHasNoCode:
        return "persistentRegionHasNoCode";
    case C::persistentRegionHasNoName:
        return "persistentRegionHasNoName";
    case C::persistentDetailsHasNotValidID:
        return "persistentDetailsHasNotValidID";
    }
    return "unknown";
}
} // namespace

OVClusterError::OVClusterError(Case errorCase) : std::runtime_error(ovClusterErrorCaseName(errorCase)), case_(errorCase) { }

// Takes the fields as given and derives nothing, so the caller must already have set serverNumber
// to suit the host name.
OVCluster::OVCluster(Fields fields, OVClusterType type, Load load, std::optional<std::string> vpnProtocol)
    : fields_(std::make_shared<const Fields>(std::move(fields))), type_(type), load_(load), vpnProtocol_(std::move(vpnProtocol))
{
}

bool OVCluster::isTemporaryMultihopLocation() const noexcept
{
    return fields_->id == Constants::temporaryMultihopLocationId();
}

std::string OVClusterProtocol::description() const
{
    // Goes through the virtual accessors so that it works for any adopter. OVCluster overrides it
    // to read its fields directly, without the copy that location() makes.
    return std::string(typeName()) + "(id: \"" + id().uuidString() + "\", location: \"" + location().localizedName
        + "\", hostname: \"" + hostname() + "\")";
}

std::string OVCluster::description() const
{
    return "OVCluster(id: \"" + fields_->id.uuidString() + "\", location: \"" + fields_->location.localizedName
        + "\", hostname: \"" + fields_->hostname + "\")";
}

OVCluster OVCluster::settingLoad(Load load) const
{
    // The copy keeps sharing the Fields block, and the original keeps its own load.
    auto copy = *this;
    copy.load_ = load;
    return copy;
}

OVCluster OVCluster::settingCountryHasSingleLocation(bool countryHasSingleLocation) const
{
    // With the flag unchanged the result shares the same block, and the server number is not
    // derived again.
    if (fields_->location.country.countryHasSingleLocation == countryHasSingleLocation) {
        return *this;
    }
    // The block is const and may be shared with other copies, so the change is made on a copy of
    // it. The exit and via locations are shared pointers and are not duplicated.
    auto fields = *fields_;
    fields.location.country.countryHasSingleLocation = countryHasSingleLocation;
    fields.serverNumber = OVModels::serverNumber(fields.hostname);
    // Copying the whole value first carries over the type, load and VPN protocol before the new
    // block is put in.
    auto copy = *this;
    copy.fields_ = std::make_shared<const Fields>(std::move(fields));
    return copy;
}

const std::string& OVCluster::bestLocaleIdentifierForClusters()
{
    // A function-local static is set once, on the first call, so a later change of the preferred
    // locale is not seen by this process.
    static const std::string identifier = Locale::preferred().identifier();
    return identifier;
}

std::string OVCluster::authenticatingServerAddress(const std::string& address, bool isVeldanaOn, bool isDedicatedIP)
{
    if (!isVeldanaOn) {
        std::string result;
        std::size_t start = 0;
        // Removes each "-vd" in the whole address, not just in the first label:
        // "us-nyc-vd.example.com" becomes "us-nyc.example.com".
        for (auto at = address.find("-vd"); at != std::string::npos; at = address.find("-vd", start)) {
            result.append(address, start, at - start);
            start = at + 3;
        }
        result.append(address, start, std::string::npos);
        return result;
    }
    // Empty labels vanish here and are not restored by the join below, so doubled, leading and
    // trailing dots are lost. An address with no labels at all is returned untouched.
    auto labels = splitNonEmpty(address, '.');
    if (labels.empty()) {
        return address;
    }
    std::string first = labels.front();
    if (isDedicatedIP) {
        const auto parts = splitNonEmpty(first, '-');
        // Three or four parts shrink to the first two, so "us-nyc-abc-12" becomes "us-nyc". With
        // any other count the label stays whole.
        if (parts.size() == 3 || parts.size() == 4) {
            first = parts[0] + "-" + parts[1];
        }
    }
    // "us-nyc-st001" becomes "us-nyc" and then "us-nyc-vd". A match guarantees at least 12
    // characters, which keeps the erase position in range.
    if (serverNumberMatch(first) != 0) {
        first.erase(6, 6); // "-stNNN" after "aa-aaa"
    }
    // Keeps a label such as "us-nyc-vd" from gaining a second mark.
    if (!(first.size() >= 3 && first.compare(first.size() - 3, 3, "-vd") == 0)) {
        labels.front() = first + "-vd";
    }
    std::string result;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i != 0) {
            result += '.';
        }
        result += labels[i];
    }
    return result;
}

bool operator==(const OVCluster& a, const OVCluster& b) noexcept
{
    const auto& ac = a.fields_->location.country;
    const auto& bc = b.fields_->location.country;
    // Compares the load number, not its band, so loads 7 and 8 make two values unequal. Host name,
    // tags and VPN protocol do not count.
    return a.fields_->id == b.fields_->id && ac.code == bc.code && ac.countryHasSingleLocation == bc.countryHasSingleLocation
        && a.load_.load == b.load_.load && a.type_ == b.type_;
}

std::optional<std::string> serverNumber(std::string_view hostname)
{
    if (serverNumberMatch(hostname) == 0) {
        return std::nullopt;
    }
    // Starts as "####" and overwrites the last three, so "us-nyc-st042" gives "#042" with its
    // leading zero kept.
    std::string number(4, '#');
    number.replace(1, 3, hostname.substr(9, 3));
    return number;
}

} // namespace OVModels

std::size_t std::hash<OVModels::OVCluster>::operator()(const OVModels::OVCluster& cluster) const noexcept
{
    // May use only members that operator== compares, so that equal values hash alike. Values that
    // differ only in type share a hash and are told apart by equality. A copy with another load
    // normally hashes differently, so it will not find the original in a hashed container.
    std::size_t seed = std::hash<Support::UUID>{}(cluster.id());
    const auto combine = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    combine(std::hash<std::string>{}(cluster.place().country.code));
    combine(std::hash<bool>{}(cluster.place().country.countryHasSingleLocation));
    combine(std::hash<std::int64_t>{}(cluster.load().load));
    return seed;
}

namespace Support::Coding {

OVModels::OVClusterUnrestrictedDetails Coding<OVModels::OVClusterUnrestrictedDetails>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    OVModels::OVClusterUnrestrictedDetails value;
    value.id = container.decode<Support::UUID>("id");
    value.entryIPValue = container.decode<std::string>("entryIPValue");
    return value;
}

void Coding<OVModels::OVClusterUnrestrictedDetails>::encode(Encoder& encoder, const OVModels::OVClusterUnrestrictedDetails& value)
{
    auto container = encoder.container();
    // The keys must stay the same as those decode reads, or encoded details can no longer be read
    // back.
    container.encode("id", value.id);
    container.encode("entryIPValue", value.entryIPValue);
}

} // namespace Support::Coding
