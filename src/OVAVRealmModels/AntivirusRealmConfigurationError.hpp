#pragma once
// The one failure of opening the extension's database before the database is reached: no usable
// file path. It crosses IPC as a platform error of errorDomain with the raw value as its code.

#include "Platform/Foundation/Error.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace OVAVRealmModels {

class AntivirusRealmConfigurationError {
public:
    enum class Case : std::int64_t { missingRealmFilePath = 1 };

    static constexpr std::string_view errorDomain = "Orvanta.AntivirusRealmConfigurationError";

    static AntivirusRealmConfigurationError missingRealmFilePath()
    {
        return AntivirusRealmConfigurationError(Case::missingRealmFilePath);
    }
    // 1 gives missingRealmFilePath; anything else none.
    static std::optional<AntivirusRealmConfigurationError> fromRawValue(std::int64_t rawValue);
    // The inverse of nsError(): this domain with code 1, else none.
    static std::optional<AntivirusRealmConfigurationError> fromNSError(const Platform::Error& error);

    Case value() const noexcept { return case_; }
    std::int64_t rawValue() const noexcept { return static_cast<std::int64_t>(case_); }
    std::int64_t errorCode() const noexcept { return rawValue(); }
    // errorDomain, the raw value, no user information.
    Platform::Error nsError() const;

    friend bool operator==(const AntivirusRealmConfigurationError&, const AntivirusRealmConfigurationError&) = default;

private:
    explicit AntivirusRealmConfigurationError(Case value) : case_(value) { }
    Case case_;
};

// Thrown by the extension's opener with the reason the stored path was refused.
class AntivirusRealmConfigurationException : public std::runtime_error {
public:
    AntivirusRealmConfigurationException(AntivirusRealmConfigurationError error, const std::string& message)
        : std::runtime_error(message), error_(error)
    {
    }
    AntivirusRealmConfigurationError error() const noexcept { return error_; }

private:
    AntivirusRealmConfigurationError error_;
};

} // namespace OVAVRealmModels

template <> struct std::hash<OVAVRealmModels::AntivirusRealmConfigurationError> {
    std::size_t operator()(const OVAVRealmModels::AntivirusRealmConfigurationError& error) const noexcept
    {
        return std::hash<std::int64_t>{}(error.rawValue());
    }
};
