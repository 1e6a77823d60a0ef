#pragma once
// The failures of the token key. Thrown as TokenCryptKeyFailure, whose text is the case name.

#include <stdexcept>

namespace OVModels {

enum class TokenCryptKeyError { cryptError, badKey, keyIsEmptyInStorage };

const char* toString(TokenCryptKeyError error) noexcept;

class TokenCryptKeyFailure : public std::runtime_error {
public:
    explicit TokenCryptKeyFailure(TokenCryptKeyError error) : std::runtime_error(toString(error)), error(error) {}
    TokenCryptKeyError error;
};

} // namespace OVModels
