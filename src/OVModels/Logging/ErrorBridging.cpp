/*
 * Supplies the non-template half of bridgedError(): readable type names for domains, and errors
 * built from a description or an error code.
 */
#include "OVModels/Logging/ErrorBridging.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace OVModels::ErrorBridgingDetail {

std::string typeName(const std::type_info& type)
{
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                      std::free);
    // A name that cannot be demangled is used in its raw form, so the domain is still filled.
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

Platform::Error withDescription(std::string domain, std::int64_t code, std::string description)
{
    Platform::Error::UserInfo userInfo;
    userInfo.emplace(std::string(Platform::NSLocalizedDescriptionKey), std::move(description));
    return Platform::Error(std::move(domain), code, std::move(userInfo));
}

Platform::Error fromErrorCode(const std::error_code& code, std::string description)
{
    const auto& category = code.category();
    // Both categories share one domain, so ENOENT from either gives the same domain and code.
    const bool posix = category == std::generic_category() || category == std::system_category();
    return withDescription(posix ? std::string(NSPOSIXErrorDomain) : std::string(category.name()), code.value(),
                           std::move(description));
}

} // namespace OVModels::ErrorBridgingDetail
