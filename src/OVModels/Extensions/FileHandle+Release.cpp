/*
 * Forwards to the handle's own close and lets its exception through.
 */
#include "OVModels/Extensions/FileHandle+Release.hpp"

namespace OVModels {

void releaseFile(Platform::FileHandle& handle)
{
    handle.close();
}

} // namespace OVModels
