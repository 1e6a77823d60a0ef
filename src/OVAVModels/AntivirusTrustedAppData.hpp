/*
 * A small value type for one trusted application, paired with the declarations that turn it into
 * JSON and back. Both constructors end in the same four fields, and equality covers all of them.
 */
#pragma once
// One application that the webcam or the ransomware protection trusts. The application sends one
// JSON array per protection; the ransomware protection keeps the path with its signing id.

#include "OVAVModels/AntivirusEnumerations.hpp"
#include "Support/Coding/Coding.hpp"

#include <optional>
#include <string>

namespace OVAVModels {

class AntivirusTrustedAppData {
public:
    AntivirusTrustedAppData(std::string id, std::string path, std::optional<std::string> signingId,
                            AntivirusTrustedAppType type)
        : id_(std::move(id)), path_(std::move(path)), signingId_(std::move(signingId)), type_(type)
    {
    }
    // For an application without a signing id: delegates with none, which stays distinct from a
    // signing id that is present but empty.
    AntivirusTrustedAppData(std::string id, std::string path, AntivirusTrustedAppType type)
        : AntivirusTrustedAppData(std::move(id), std::move(path), std::nullopt, type)
    {
    }

    const std::string& id() const noexcept { return id_; }
    const std::string& path() const noexcept { return path_; }
    const std::optional<std::string>& signingId() const noexcept { return signingId_; }
    AntivirusTrustedAppType type() const noexcept { return type_; }

    // Only the path and the signing id have setters; the identifier and the protection type change
    // only when a whole record is assigned.
    void setPath(std::string path) { path_ = std::move(path); }
    void setSigningId(std::optional<std::string> signingId) { signingId_ = std::move(signingId); }

    friend bool operator==(const AntivirusTrustedAppData&, const AntivirusTrustedAppData&) = default;

private:
    std::string id_;
    std::string path_;
    std::optional<std::string> signingId_;
    AntivirusTrustedAppType type_;
};

} // namespace OVAVModels

// This specialization must be declared before any code that would instantiate Coding for the type,
// so code that encodes or decodes records needs this header.
template <>
struct Support::Coding::Coding<OVAVModels::AntivirusTrustedAppData> {
    static OVAVModels::AntivirusTrustedAppData decode(const Decoder& decoder);
    static void encode(Encoder& encoder, const OVAVModels::AntivirusTrustedAppData& value);
};
