#include "OVModels/Analytics/DeviceReports.hpp"

#include "OVModels/Coding/RawTextTable.hpp"
#include "OVModels/Defaults/DefaultsUUIDBridge.hpp"

#include "Platform/Locale/LocaleEnvironment.hpp"
#include "Platform/Text/Utf8.hpp"
#include "Support/UUID.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <utility>

namespace OVModels {

namespace DeviceReportsDetail {

constexpr std::size_t maximumModelBytes = 256;

// The start of a regular file, or nothing. Non-blocking and without following a final link, so
// a FIFO or a link planted in place of the file neither hangs nor redirects the read.
std::optional<std::string> readModelFile(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    std::optional<std::string> result;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        std::array<char, maximumModelBytes> buffer{};
        std::size_t filled = 0;
        while (filled < buffer.size()) {
            const auto count = ::read(fd, buffer.data() + filled, buffer.size() - filled);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                break;
            }
            filled += static_cast<std::size_t>(count);
        }
        result = std::string(buffer.data(), filled);
    }
    ::close(fd);
    return result;
}

constexpr std::array<std::pair<DiagnosticsInfoTag, std::string_view>, 5> diagnosticsTags{{
    {DiagnosticsInfoTag::bugReport, "bugReport"},
    {DiagnosticsInfoTag::connectionIssues, "connectionIssues"},
    {DiagnosticsInfoTag::speedIssues, "speedIssues"},
    {DiagnosticsInfoTag::blockedContent, "blockedContent"},
    {DiagnosticsInfoTag::other, "other"},
}};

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

DeviceInfo::DeviceInfo(OVSettings settings, std::filesystem::path sysfsRoot)
    : settings(std::move(settings)), sysfsRoot_(std::move(sysfsRoot))
{
}

DeviceInfo& DeviceInfo::shared()
{
    static DeviceInfo instance(OVSettings::standard());
    return instance;
}

std::optional<std::string> DeviceInfo::getDeviceId() const
{
    const auto id = DefaultsUUIDBridge().get("deviceId", *settings.userDefaults);
    if (!id) {
        return std::nullopt;
    }
    auto text = id->uuidString();
    for (auto& character : text) {
        character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    }
    return text;
}

std::string DeviceInfo::getDeviceName() const
{
    auto bytes = DeviceReportsDetail::readModelFile(sysfsRoot_ / "firmware/devicetree/base/model");
    if (!bytes) {
        bytes = DeviceReportsDetail::readModelFile(sysfsRoot_ / "class/dmi/id/product_name");
    }
    if (!bytes) {
        return {};
    }
    if (const auto nul = bytes->find('\0'); nul != std::string::npos) {
        bytes->resize(nul);
    }
    if (!bytes->empty() && bytes->back() == '\n') {
        bytes->pop_back();
    }
    return Platform::Utf8::repaired(*bytes);
}

std::string DeviceInfo::getDeviceOSVersion()
{
    const auto version = Platform::LocaleEnvironment::current()->operatingSystemVersion();
    return "macOS " + std::to_string(version.majorVersion) + "." + std::to_string(version.minorVersion) + "."
        + std::to_string(version.patchVersion);
}

std::string rawValue(DiagnosticsInfoTag tag)
{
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
    info.metadata = container.decode<DiagnosticsInfo::Metadata>("metadata");
    return info;
}

void Support::Coding::Coding<DiagnosticsInfo>::encode(Encoder& encoder, const DiagnosticsInfo& info)
{
    auto container = encoder.container();
    container.encode("customDimensions", info.customDimensions);
    container.encode("metadata", info.metadata);
}
