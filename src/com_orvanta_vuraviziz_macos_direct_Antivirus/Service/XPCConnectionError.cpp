/*
 * Builds the error's text once, at construction, from the case name and any underlying error, so
 * what() only hands out a pointer into the stored string.
 */
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Service/XPCConnectionError.hpp"

namespace Antivirus {

namespace {

std::string describe(XPCConnectionError::Case errorCase)
{
    switch (errorCase) {
    case XPCConnectionError::Case::unknownError: return "XPCConnectionError.unknownError";
    case XPCConnectionError::Case::badRemoteObject: return "XPCConnectionError.badRemoteObject";
    case XPCConnectionError::Case::noAppXPCEndpoint: return "XPCConnectionError.noAppXPCEndpoint";
    case XPCConnectionError::Case::notExist: return "XPCConnectionError.notExist";
    }
    // Reached only by a value outside the four enumerators, such as one made by a cast.
    return "XPCConnectionError";
}

} // namespace

XPCConnectionError::XPCConnectionError(Case errorCase, std::optional<Platform::Error> underlying)
    : case_(errorCase), underlying_(std::move(underlying)), description_(describe(errorCase))
{
    // An underlying text of "timed out" gives "XPCConnectionError.unknownError: timed out".
    if (underlying_) {
        description_ += ": " + underlying_->localizedDescription();
    }
}

} // namespace Antivirus
