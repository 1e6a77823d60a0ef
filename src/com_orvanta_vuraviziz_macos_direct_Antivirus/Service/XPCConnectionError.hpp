#pragma once
// Why a call back to the main application could not be made: no endpoint handed over yet, a
// remote object of the wrong kind, no proxy at all, or an underlying failure it carries.

#include "Platform/Foundation/Error.hpp"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace Antivirus {

class XPCConnectionError : public std::exception {
public:
    // Declaration order; the code the error crosses with.
    enum class Case { unknownError, badRemoteObject, noAppXPCEndpoint, notExist };

    static constexpr std::string_view errorDomain = "Antivirus.XPCConnectionError";

    static XPCConnectionError unknownError(Platform::Error underlying)
    {
        return XPCConnectionError(Case::unknownError, std::move(underlying));
    }
    static XPCConnectionError badRemoteObject() { return XPCConnectionError(Case::badRemoteObject); }
    static XPCConnectionError noAppXPCEndpoint() { return XPCConnectionError(Case::noAppXPCEndpoint); }
    static XPCConnectionError notExist() { return XPCConnectionError(Case::notExist); }

    Case errorCase() const noexcept { return case_; }
    const std::optional<Platform::Error>& underlying() const noexcept { return underlying_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    explicit XPCConnectionError(Case errorCase, std::optional<Platform::Error> underlying = std::nullopt);

    Case case_;
    std::optional<Platform::Error> underlying_;
    std::string description_;
};

} // namespace Antivirus
