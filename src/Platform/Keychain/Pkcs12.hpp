#pragma once
// PKCS#12 bundles read with OpenSSL's PKCS12_parse in a library context of our own that has
// the legacy provider loaded too, so bundles sealed with RC2 or 3DES open without changing
// the process's default context.

#include "Platform/Keychain/KeychainTypes.hpp"

#include <string>
#include <vector>

namespace Platform::Keychain::Pkcs12 {

// The identity first (when the bundle holds a key and its certificate), then any further
// certificates. authFailed for a wrong password, decode for malformed data.
OSStatus parse(const Bytes& data, const std::string& password, std::vector<ImportedItem>* items);

} // namespace Platform::Keychain::Pkcs12
