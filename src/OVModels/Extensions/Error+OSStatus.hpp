#pragma once

#include "Platform/Foundation/Error.hpp"

#include <cstdint>

namespace OVModels {

// An error in NSOSStatusErrorDomain with the status as its code. The Security framework's text
// for the status becomes the localized description, replacing one in `userInfo`; for a status
// without a text, a localized description in `userInfo` is removed.
Platform::Error osstatusError(std::int32_t status, Platform::Error::UserInfo userInfo = {});

} // namespace OVModels
