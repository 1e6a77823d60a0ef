#pragma once

#include "Platform/Foundation/FileHandle.hpp"

namespace OVModels {

// Closes the handle; std::system_error with the system's error when closing fails. Not retried:
// the descriptor is released either way.
void releaseFile(Platform::FileHandle& handle);

} // namespace OVModels
