#pragma once
// The key catalogue: every key of the API and UI groups, declared once, as a static member
// named exactly as its key string (DeclaredKeys::api_currentHostIndex() is the key
// "api_currentHostIndex" with default 0). The groups' accessors take their keys from here.

#include "OVModels/Settings/DeclaredAPIKeys.hpp"
#include "OVModels/Settings/DeclaredUIKeys.hpp"

namespace OVModels {

struct DeclaredKeys : DeclaredAPIKeys, DeclaredUIKeys {};

} // namespace OVModels
