/*
 * Supplies the fixed list of operating-system paths that callers exclude from antivirus handling.
 */
#include "OVAVModels/AVConstants.hpp"

namespace OVAVModels::AVConstants {

std::vector<std::string> excludedPathList()
{
    // Built on the first call, which the language makes safe when several threads arrive together.
    // Changing a returned copy leaves this list as it was.
    static const std::vector<std::string> list{
        "/private/var/protected/xprotect/db",
        "/private/var/db/SystemPolicyConfiguration/XProtect.bundle/Contents/Resources",
        "/Library/Apple/System/Library/CoreServices/XProtect.bundle/Contents/Resources",
        "/private/var/db/Spotlight-V100",
        "/private/var/db/Spotlight",
        "/private/var/db/lockdown",
        "/private/var/db/SoC",
        "/private/var/db/oah",
        "/System/Library/AssetsV2/com_apple_MobileAsset_UAF_FM_GenerativeModels",
        "/private/var/db/sysdiagnose/com.apple.sysdiagnose",
        "/private/var/db/searchparty",
        "/private/var/db/KernelExtensionManagement/Staging",
        "/System/Volumes/Data/.Spotlight-V100",
    };
    return list;
}

} // namespace OVAVModels::AVConstants
