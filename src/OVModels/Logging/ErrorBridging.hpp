#pragma once
// Any error as the platform's error object (domain, code, details), the way the platform
// bridges errors of the language into its own:
//   a Platform::Error                 unchanged;
//   a type with a PlatformErrorBridge specialisation   what the specialisation makes;
//   std::error_code                   its category's domain (NSPOSIXErrorDomain for the generic
//                                     and system categories), its value and its message;
//   std::system_error                 the same for its code, described by what();
//   another exception                 domain = its type's name, code 1, described by what();
//   an enumeration                    domain = its type's name, code = its value;
//   anything else                     domain = its type's name, code 1.
// Without a text of its own the error gets the platform's generic sentence.

#include "Platform/Foundation/Error.hpp"

#include <concepts>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <typeinfo>

namespace OVModels {

inline constexpr std::string_view NSPOSIXErrorDomain = "NSPOSIXErrorDomain";

// Specialise with `static Platform::Error bridge(const E&)` to give a type its own domain,
// code and details.
template <typename E>
struct PlatformErrorBridge {};

namespace ErrorBridgingDetail {

template <typename E>
concept HasBridge = requires(const E& error) {
    { PlatformErrorBridge<E>::bridge(error) } -> std::convertible_to<Platform::Error>;
};

// The demangled, fully qualified name.
std::string typeName(const std::type_info& type);
Platform::Error fromErrorCode(const std::error_code& code, std::string description);
Platform::Error withDescription(std::string domain, std::int64_t code, std::string description);

} // namespace ErrorBridgingDetail

template <typename E>
Platform::Error bridgedError(const E& error)
{
    using namespace ErrorBridgingDetail;
    if constexpr (std::derived_from<E, Platform::Error>) {
        return error;
    } else if constexpr (HasBridge<E>) {
        return PlatformErrorBridge<E>::bridge(error);
    } else if constexpr (std::same_as<E, std::error_code>) {
        return fromErrorCode(error, error.message());
    } else if constexpr (std::derived_from<E, std::system_error>) {
        return fromErrorCode(error.code(), error.what());
    } else if constexpr (std::derived_from<E, std::exception>) {
        return withDescription(typeName(typeid(error)), 1, error.what());
    } else if constexpr (std::is_enum_v<E>) {
        return Platform::Error(typeName(typeid(E)), static_cast<std::int64_t>(error));
    } else {
        return Platform::Error(typeName(typeid(E)), 1);
    }
}

} // namespace OVModels
