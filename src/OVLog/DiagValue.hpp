#pragma once
// What a diagnostic line carries besides its message: an optional value of any type (kept as
// its plain text), an optional error (code and description) and the caller's source position.

#include "OVLog/LoggingHelpers.hpp"

#include <concepts>
#include <cstdint>
#include <exception>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

namespace OVLog {

class DiagValue;
class DiagError;

namespace detail {
template <typename T>
concept DiagValueSource = !std::same_as<std::remove_cvref_t<T>, DiagValue> &&
                          !std::same_as<std::remove_cvref_t<T>, DiagError> &&
                          !std::derived_from<std::remove_cvref_t<T>, std::exception> &&
                          !std::same_as<std::remove_cvref_t<T>, std::error_code>;
} // namespace detail

// A value attached to a line: text as it is, numbers in decimal, other values in their
// ordinary text form (description(), a stream or fmt form). Errors are not values: they
// have their own argument.
class DiagValue {
public:
    template <typename T>
        requires detail::DiagValueSource<T>
    DiagValue(const T& value) : description_(describing(value))
    {
    }

    const std::string& description() const noexcept { return description_; }

private:
    std::string description_;
};

// An error added to a line's message as ". Code: <code>. Error: <description>".
class DiagError {
public:
    DiagError(std::int64_t code, std::string localizedDescription)
        : code_(code), localizedDescription_(std::move(localizedDescription))
    {
    }
    DiagError(const std::error_code& error) : DiagError(error.value(), error.message()) {}
    // A std::system_error reports its code; other exceptions have none and report 0.
    DiagError(const std::exception& error)
        : DiagError(codeOf(error), error.what())
    {
    }

    std::int64_t code() const noexcept { return code_; }
    const std::string& localizedDescription() const noexcept { return localizedDescription_; }

private:
    static std::int64_t codeOf(const std::exception& error)
    {
        if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
            return system->code().value();
        }
        return 0;
    }

    std::int64_t code_;
    std::string localizedDescription_;
};

// The caller's position: source file, function and line. Defaults to the place of the call
// (the builtins, unlike std::source_location, also work with clang 14 on libstdc++).
struct DiagSource {
    DiagSource(const char* file = __builtin_FILE(), const char* function = __builtin_FUNCTION(),
               std::uint32_t line = __builtin_LINE())
        : file(file), function(function), line(line)
    {
    }
    DiagSource(std::string file, std::string function, std::uint32_t line)
        : file(std::move(file)), function(std::move(function)), line(line)
    {
    }

    std::string file;
    std::string function;
    std::uint32_t line = 0;
};

} // namespace OVLog
