/*
 * Turns stored location records into OVCluster values, checking required parts and resolving
 * display names on the way. Construction decides whether a record may be used and whether its
 * links may be followed, while assemble builds the value from the fields and the already built
 * details, exit and via locations. The location builder calls the country builder, which calls the
 * region builder, so a missing region code or name stops the whole assembly with an
 * OVClusterError. Display names come from the localization tables, and each sort string is folded
 * from its display name.
 */
#include "OVModels/ServerLocations/OVClusterFromStore.hpp"

#include "Localizations/L10n.hpp"
#include "OVLog/DiagLog.hpp"
#include "OVModels/Locale/LocalePreferences.hpp"
#include "OVModels/Utilities/StringExtensions.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace OVModels {

namespace {

// Shared by the checks in Construction, so their log entries all carry one function name.
constexpr const char* kConstructionFunction = "OVCluster.init(locationCluster:localizedName:visitedIds:)";

// Logging never changes what a construction gives.
void logError(const char* message, const char* function) noexcept
{
    // Being noexcept, the function would end the process if an exception escaped, so everything is
    // caught and dropped. The file and line recorded are those of this helper, so it is the
    // function argument that tells callers apart.
    try {
        if (const auto log = OVLog::DiagLog::shared()) {
            log->logError(message, std::optional<OVLog::DiagValue>{}, OVLog::DiagSource(__FILE__, function, __LINE__));
        }
    } catch (...) {
    }
}

std::string folded(const std::string& text) { return normalized(text, Locale::preferred()); }

std::string lowercased(const std::string& text)
{
    std::string result;
    // Uses the root locale so that the result does not depend on the user's language; under
    // Turkish rules "I" would not become "i".
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(result);
    return result;
}

bool keepsStoredLoad(OVClusterType type) noexcept
{
    // For every other type assemble stores a load of 0.
    return type == OVClusterType::generic || type == OVClusterType::static_ || type == OVClusterType::obfuscated;
}

} // namespace

OVClusterRegion ovClusterRegion(const StoredLocationFields* stored)
{
    // The checks run in order and the first failure decides the error. Only absence is tested, so
    // an empty code or name passes.
    if (stored == nullptr) {
        throw OVClusterError(OVClusterError::Case::persistentRegionIsNil);
    }
    if (!stored->regionCode) {
        throw OVClusterError(OVClusterError::Case::persistentRegionHasNoCode);
    }
    if (!stored->region) {
        throw OVClusterError(OVClusterError::Case::persistentRegionHasNoName);
    }
    OVClusterRegion region;
    region.code = *stored->regionCode;
    region.name = *stored->region;
    region.localizedName = L10n::tr(L10n::Regions::_table, region.code);
    // Folds the localized name, so it must come after that name is set.
    region.sortString = folded(region.localizedName);
    return region;
}

OVClusterCountry ovClusterCountry(const StoredLocationFields& stored)
{
    OVClusterCountry country;
    country.code = stored.countryCode;
    country.name = stored.country;
    country.isExpanded = false;
    country.lastConnectionDate = stored.lastConnectionDate;
    country.connectionsCount = stored.connectionsCount;
    country.localizedName = L10n::tr(L10n::Countries::_table, country.code);
    // Never hits the null case, since it passes the address of a reference, but it still throws
    // when the region code or name is absent.
    country.region = ovClusterRegion(&stored);
    country.sortString = folded(country.localizedName);
    country.countryHasSingleLocation = stored.countryHasSingleLocation;
    return country;
}

OVClusterLocation ovClusterLocation(const StoredLocationFields* stored, const std::optional<std::string>& serverNumber,
    const std::optional<std::string>& localizedName)
{
    if (stored == nullptr) {
        throw OVClusterError(OVClusterError::Case::persistentLocationIsNil);
    }
    OVClusterLocation location;
    location.code = stored->countryCode;
    location.name = stored->location;
    location.serverNumber = serverNumber;
    location.country = ovClusterCountry(*stored);
    // A supplied name is used exactly as given, without a table lookup and without the server
    // number.
    if (localizedName) {
        location.localizedName = *localizedName;
    } else {
        std::string key = location.code + "_";
        // Table keys hold no spaces: code "US" and name "New York" give "US_NewYork".
        std::copy_if(location.name.begin(), location.name.end(), std::back_inserter(key), [](char c) { return c != ' '; });
        std::string text = L10n::tr(L10n::Cities::_table, key);
        // The lookup gives the key back when the table has no such city.
        if (lowercased(text) == lowercased(key)) {
            // Falls back to the stored city name, so the user does not see a raw key.
            text = location.name;
        }
        // With server number "#042" the name reads "New York #042". The sort string below is
        // folded from this full text, so it includes the number.
        location.localizedName = serverNumber ? text + " " + *serverNumber : text;
    }
    location.sortString = folded(location.localizedName);
    return location;
}

OVClusterUnrestrictedDetails ovClusterUnrestrictedDetails(const std::string& id, const std::string& entry)
{
    // Only the id is checked; the entry text is passed on as it is.
    auto uuid = Support::UUID::fromString(id);
    if (!uuid) {
        logError("OVCluster unrestricted server ID is an invalid UUID.", "OVCluster.UnrestrictedDetails.init(unrestrictedServer:)");
        throw OVClusterError(OVClusterError::Case::persistentDetailsHasNotValidID);
    }
    return {*uuid, entry};
}

namespace StoredLocationDetail {

Support::UUID Construction::admit(const std::string& id, const std::unordered_set<std::string>& visited)
{
    // Compares ids as text and only reads the set, so adding the id before following a link is
    // left to the caller.
    if (visited.contains(id)) {
        logError("OVCluster circular reference detected", kConstructionFunction);
        throw OVClusterError(OVClusterError::Case::circularReferenceDetected);
    }
    auto uuid = Support::UUID::fromString(id);
    if (!uuid) {
        logError("OVCluster cluster ID is not vaid UUID", kConstructionFunction);
        throw OVClusterError(OVClusterError::Case::persistentClusterHasNotValidID);
    }
    // Counted only after both checks pass, so rejected records do not use up the limit that
    // mayFollowLink applies.
    ++admitted_;
    return *uuid;
}

bool Construction::mayFollowLink()
{
    // Asking does not raise the count; only admit does. At the limit the answer is false rather
    // than an exception, so links can be left out without failing the location.
    if (admitted_ < kMaxStoredLocationValues) {
        return true;
    }
    // The flag limits the message to one per Construction, however many links are cut.
    if (!boundLogged_) {
        boundLogged_ = true;
        logError("OVCluster links cut: too many linked locations", kConstructionFunction);
    }
    return false;
}

OVCluster assemble(const Support::UUID& id, StoredLocationFields stored, std::vector<OVClusterUnrestrictedDetails> details,
    std::shared_ptr<const OVCluster> exit, std::shared_ptr<const OVCluster> via,
    const std::optional<std::string>& localizedName)
{
    OVCluster::Fields fields;
    fields.id = id;
    // The number and the location must be built before the host name is moved out of stored on the
    // lines below.
    fields.serverNumber = serverNumber(stored.hostname);
    fields.location = ovClusterLocation(&stored, fields.serverNumber, localizedName);
    fields.hostname = std::move(stored.hostname);
    fields.connectionsCount = stored.connectionsCount;
    fields.lastConnectionDate = stored.lastConnectionDate;
    fields.unrestrictedDetails = std::move(details);
    fields.exitCluster = std::move(exit);
    fields.zephrelViaCluster = std::move(via);
    fields.isDedicatedIpRetired = stored.isDedicatedIpRetired;
    // Needs both the address and the id; with only one of them the pointer stays null.
    if (stored.dedicatedServerIp && stored.dedicatedServerId) {
        fields.dedicatedServer = std::make_shared<const OVDedicatedServer>(
            OVDedicatedServer{std::move(*stored.dedicatedServerIp), std::move(*stored.dedicatedServerId)});
    }
    fields.tags.reserve(stored.tags.size());
    for (auto& tag : stored.tags) {
        // Unrecognised tag texts are kept as unknown tags rather than dropped.
        fields.tags.emplace_back(std::move(tag));
    }
    fields.pubKey = std::move(stored.pubKey);
    fields.isAvailable = stored.isAvailable;
    // An unrecognised type text becomes generic, and therefore also keeps its stored load. A
    // region with a stored load of 40 gets 0, while a static location keeps 40.
    const auto type = ovClusterTypeFromRawValue(stored.type).value_or(OVClusterType::generic);
    const OVClusterLoad load(keepsStoredLoad(type) ? stored.load : 0);
    return OVCluster(std::move(fields), type, load, std::move(stored.vpnProtocol));
}

} // namespace StoredLocationDetail

} // namespace OVModels
