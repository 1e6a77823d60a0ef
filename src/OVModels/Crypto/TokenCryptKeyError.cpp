/*
 * Gives each token key failure its case name, which TokenCryptKeyFailure passes on as its what()
 * text.
 */
#include "OVModels/Crypto/TokenCryptKeyError.hpp"

namespace OVModels {

const char* toString(TokenCryptKeyError error) noexcept
{
    switch (error) {
    case TokenCryptKeyError::cryptError: return "cryptError";
    case TokenCryptKeyError::badKey: return "badKey";
    case TokenCryptKeyError::keyIsEmptyInStorage: return "keyIsEmptyInStorage";
    }
    // Reached only by a value outside the enumerators.
    return "unknown";
}

} // namespace OVModels
