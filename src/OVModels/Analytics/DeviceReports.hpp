/*
 * Declares two kinds of report data and the tags that classify them. DiagnosticsInfo is a plain,
 * freely editable value with a coded form, whereas UserDiagnostics is filled by its constructor,
 * read through accessors and given no coding here. The tags get their texts from the conversion
 * functions, and the specialisations further down pass those on to the settings and coding
 * templates.
 */
#pragma once
// The diagnostics report of custom dimensions and one bug-report upload (what the application
// says about the device is in DeviceInfo.hpp). Neither offers a printable form: e-mail, user id,
// description, file bytes and dimension values identify the user.

#include "OVModels/Coding/RawValueCoding.hpp"
#include "OVModels/Settings/RawRepresentable.hpp"
#include "OVModels/Settings/SettingsTypeName.hpp"

#include "Support/Coding/Coding.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace OVModels {

// The order is significant: the number of each tag is its row in the text table, so a change here
// needs the same change there.
enum class DiagnosticsInfoTag { bugReport, connectionIssues, speedIssues, blockedContent, other };

std::string rawValue(DiagnosticsInfoTag tag);
// Gives nothing for a text outside the table, so callers must handle an unknown tag.
std::optional<DiagnosticsInfoTag> diagnosticsInfoTagFromRawValue(std::string_view rawValue);

struct DiagnosticsInfo {
    struct Metadata {
        // A string and not the enum; use rawValue to fill it from a DiagnosticsInfoTag.
        std::string tag;
        std::optional<std::string> comment;
    };

    // Keys are unique and kept sorted, so the order in which they were added is lost.
    std::map<std::string, std::string> customDimensions;
    Metadata metadata;
};

// Also tied by position to its text table. The texts are in snake case, unlike those of
// DiagnosticsInfoTag, so the two are not interchangeable.
enum class UserDiagnosticsTag {
    unableToLogin,
    unableToConnect,
    fromSettings,
    badConnectionRating,
    realTimeError,
    ransomwareError,
    automationTests,
};

std::string rawValue(UserDiagnosticsTag tag);
std::optional<UserDiagnosticsTag> userDiagnosticsTagFromRawValue(std::string_view rawValue);

// There are no setters, and a copy carries the same boundary as its source; construct a new object
// to get a new one. The accessors for text, bytes and path return references into the object, so
// they must not outlive it.
class UserDiagnostics {
public:
    // Draws the multipart boundary.
    UserDiagnostics(std::string email, std::optional<std::string> userId, UserDiagnosticsTag tag,
                    std::optional<std::string> description, std::vector<std::uint8_t> file,
                    std::filesystem::path fileUrl);

    const std::string& email() const noexcept { return email_; }
    const std::optional<std::string>& userId() const noexcept { return userId_; }
    UserDiagnosticsTag tag() const noexcept { return tag_; }
    const std::optional<std::string>& description() const noexcept { return description_; }
    const std::vector<std::uint8_t>& file() const noexcept { return file_; }
    const std::filesystem::path& fileUrl() const noexcept { return fileUrl_; }
    // "Boundary-" and a new upper-case UUID: 45 characters.
    const std::string& urlRequestBoundary() const noexcept { return urlRequestBoundary_; }

private:
    std::string email_;
    // Absent and empty are different states here; the constructor keeps whichever it is given.
    std::optional<std::string> userId_;
    UserDiagnosticsTag tag_;
    std::optional<std::string> description_;
    // The content is held in memory whole, and copying the object copies it too.
    std::vector<std::uint8_t> file_;
    std::filesystem::path fileUrl_;
    std::string urlRequestBoundary_;
};

template <>
struct RawRepresentation<DiagnosticsInfoTag> {
    using RawValue = std::string;
    // Qualified so that the call reaches the namespace function and not this member again.
    static RawValue rawValue(const DiagnosticsInfoTag& tag) { return OVModels::rawValue(tag); }
    static std::optional<DiagnosticsInfoTag> fromRawValue(const RawValue& raw) { return diagnosticsInfoTagFromRawValue(raw); }
};

template <>
struct RawRepresentation<UserDiagnosticsTag> {
    using RawValue = std::string;
    static RawValue rawValue(const UserDiagnosticsTag& tag) { return OVModels::rawValue(tag); }
    static std::optional<UserDiagnosticsTag> fromRawValue(const RawValue& raw) { return userDiagnosticsTagFromRawValue(raw); }
};

template <>
struct SettingsTypeName<DiagnosticsInfoTag> {
    static std::string name() { return "DiagnosticsInfoTag"; }
};
template <>
struct SettingsTypeName<UserDiagnosticsTag> {
    static std::string name() { return "UserDiagnosticsTag"; }
};

} // namespace OVModels

// These specialisations must be visible wherever the tags are coded, so include this header there;
// the language forbids declaring one after the general template has been used for the type.
template <>
struct Support::Coding::Coding<OVModels::DiagnosticsInfoTag>
    : OVModels::RawValueCoding<OVModels::DiagnosticsInfoTag, OVModels::RawTextInMessage::quoted> {};
template <>
struct Support::Coding::Coding<OVModels::UserDiagnosticsTag>
    : OVModels::RawValueCoding<OVModels::UserDiagnosticsTag, OVModels::RawTextInMessage::quoted> {};

// Declared ahead of the enclosing report's coding, which relies on it for the metadata field.
template <>
struct Support::Coding::Coding<OVModels::DiagnosticsInfo::Metadata> {
    static OVModels::DiagnosticsInfo::Metadata decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::DiagnosticsInfo::Metadata& metadata);
};
template <>
struct Support::Coding::Coding<OVModels::DiagnosticsInfo> {
    static OVModels::DiagnosticsInfo decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVModels::DiagnosticsInfo& info);
};
