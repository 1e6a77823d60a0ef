/*
 * Supplies the texts of the two report tags, the construction of a bug-report upload and the
 * coding of the diagnostics report. Each tag has one table used in both directions: its number
 * picks the row when writing, and the text is searched for when reading. The report is coded in
 * two levels, with the metadata handled by its own specialisation.
 */
#include "OVModels/Analytics/DeviceReports.hpp"

#include "OVModels/Coding/RawTextTable.hpp"
#include "Support/UUID.hpp"

#include <array>
#include <utility>

namespace OVModels {

namespace DeviceReportsDetail {

// Rows must follow the enum's order, since rawValue picks them by number: speedIssues is 2 and row
// 2 holds "speedIssues". A swapped pair would still read correctly but write the wrong text.
constexpr std::array<std::pair<DiagnosticsInfoTag, std::string_view>, 5> diagnosticsTags{{
    {DiagnosticsInfoTag::bugReport, "bugReport"},
    {DiagnosticsInfoTag::connectionIssues, "connectionIssues"},
    {DiagnosticsInfoTag::speedIssues, "speedIssues"},
    {DiagnosticsInfoTag::blockedContent, "blockedContent"},
    {DiagnosticsInfoTag::other, "other"},
}};

// The same ordering rule applies: realTimeError is 4, and row 4 holds "realtime_error".
constexpr std::array<std::pair<UserDiagnosticsTag, std::string_view>, 7> userTags{{
    {UserDiagnosticsTag::unableToLogin, "unable_to_login"},
    {UserDiagnosticsTag::unableToConnect, "unable_to_connect"},
    {UserDiagnosticsTag::fromSettings, "from_settings"},
    {UserDiagnosticsTag::badConnectionRating, "bad_connection_rating"},
    {UserDiagnosticsTag::realTimeError, "realtime_error"},
    {UserDiagnosticsTag::ransomwareError, "ransomware_error"},
    {UserDiagnosticsTag::automationTests, "automation_tests"},
}};

} // namespace DeviceReportsDetail

std::string rawValue(DiagnosticsInfoTag tag)
{
    // A number outside the table, as from a bad cast, makes at() throw std::out_of_range.
    return std::string(DeviceReportsDetail::diagnosticsTags.at(static_cast<std::size_t>(tag)).second);
}

std::optional<DiagnosticsInfoTag> diagnosticsInfoTagFromRawValue(std::string_view rawValue)
{
    return RawTextTable::value(DeviceReportsDetail::diagnosticsTags, rawValue);
}

std::string rawValue(UserDiagnosticsTag tag)
{
    return std::string(DeviceReportsDetail::userTags.at(static_cast<std::size_t>(tag)).second);
}

std::optional<UserDiagnosticsTag> userDiagnosticsTagFromRawValue(std::string_view rawValue)
{
    return RawTextTable::value(DeviceReportsDetail::userTags, rawValue);
}

// The boundary is drawn once here and stored, so repeated calls to the accessor give the same
// text, as the separators of one multipart body require. The file bytes and the path are stored
// side by side; the path is not opened or compared with them.
UserDiagnostics::UserDiagnostics(std::string email, std::optional<std::string> userId, UserDiagnosticsTag tag,
                                 std::optional<std::string> description, std::vector<std::uint8_t> file,
                                 std::filesystem::path fileUrl)
    : email_(std::move(email)), userId_(std::move(userId)), tag_(tag), description_(std::move(description)),
      file_(std::move(file)), fileUrl_(std::move(fileUrl)),
      urlRequestBoundary_("Boundary-" + Support::UUID::random().uuidString())
{
}

} // namespace OVModels

using OVModels::DiagnosticsInfo;

DiagnosticsInfo::Metadata Support::Coding::Coding<DiagnosticsInfo::Metadata>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    DiagnosticsInfo::Metadata metadata;
    // The tag is kept as plain text and is not checked against DiagnosticsInfoTag, so an unknown
    // tag survives decoding and encoding.
    metadata.tag = container.decode<std::string>("tag");
    metadata.comment = container.decodeIfPresent<std::string>("comment");
    return metadata;
}

void Support::Coding::Coding<DiagnosticsInfo::Metadata>::encode(Encoder& encoder,
                                                               const DiagnosticsInfo::Metadata& metadata)
{
    auto container = encoder.container();
    container.encode("tag", metadata.tag);
    container.encodeIfPresent("comment", metadata.comment);
}

DiagnosticsInfo Support::Coding::Coding<DiagnosticsInfo>::decode(const Decoder& decoder)
{
    const auto container = decoder.container();
    DiagnosticsInfo info;
    info.customDimensions = container.decode<std::map<std::string, std::string>>("customDimensions");
    // Goes through the metadata specialisation above, so its keys sit in a nested object and not
    // beside the dimensions.
    info.metadata = container.decode<DiagnosticsInfo::Metadata>("metadata");
    return info;
}

void Support::Coding::Coding<DiagnosticsInfo>::encode(Encoder& encoder, const DiagnosticsInfo& info)
{
    auto container = encoder.container();
    container.encode("customDimensions", info.customDimensions);
    container.encode("metadata", info.metadata);
}
