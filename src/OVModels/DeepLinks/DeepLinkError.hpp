#pragma once
// Why a link was refused, and the outcome of a parser: the value, or the reason. Messages name
// the rule that failed and never quote the link, which may carry credentials or a login code.

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace OVModels {

struct DeepLinkError {
    enum class Code {
        malformedURL,        // the text is no URL, or a part does not decode
        wrongScheme,         // not the application's scheme (case matters)
        wrongHost,           // not this link's host (case matters)
        missingQuery,        // the link needs a query and has none
        missingItem,         // a required query item is absent or has no value
        invalidValue,        // an item or path component holds no valid value
        unknownPath,         // the path names no link
        directBuildOnly,     // an antivirus link outside the direct build
        automationDisabled,  // an automation link while automation links are off
        untrustedOrigin,     // a login code from another scheme or host than the application's
        destinationNotAllowed, // a diagnostics link that names where to send them
    };

    Code code;
    std::string message;

    friend bool operator==(const DeepLinkError&, const DeepLinkError&) = default;
};

// Thrown by DeepLinkResult::value() on a refused link.
class DeepLinkRefused : public std::runtime_error {
public:
    explicit DeepLinkRefused(const DeepLinkError& error) : std::runtime_error(error.message), error_(error) {}
    const DeepLinkError& error() const noexcept { return error_; }

private:
    DeepLinkError error_;
};

template <typename T>
class DeepLinkResult {
public:
    DeepLinkResult(T value) : storage_(std::in_place_index<0>, std::move(value)) {}
    DeepLinkResult(DeepLinkError error) : storage_(std::in_place_index<1>, std::move(error)) {}

    bool hasValue() const noexcept { return storage_.index() == 0; }
    explicit operator bool() const noexcept { return hasValue(); }

    // DeepLinkRefused when the link was refused.
    const T& value() const
    {
        if (!hasValue()) {
            throw DeepLinkRefused(std::get<1>(storage_));
        }
        return std::get<0>(storage_);
    }
    // std::logic_error when the link was accepted.
    const DeepLinkError& error() const
    {
        if (hasValue()) {
            throw std::logic_error("an accepted link has no error");
        }
        return std::get<1>(storage_);
    }
    std::optional<T> optional() const
    {
        return hasValue() ? std::optional<T>(std::get<0>(storage_)) : std::nullopt;
    }

private:
    std::variant<T, DeepLinkError> storage_;
};

// The error of `code` with its fixed message, completed by `detail` (a rule's name, never input).
DeepLinkError deepLinkError(DeepLinkError::Code code, const std::string& detail = {});

} // namespace OVModels
