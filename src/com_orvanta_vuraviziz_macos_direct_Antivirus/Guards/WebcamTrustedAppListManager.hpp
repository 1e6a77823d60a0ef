#pragma once
// The applications the user allowed to use the camera without being asked. The application sends the
// whole list whenever it changes; the paths are kept in memory for the camera guard and written to
// the record store, from which they are loaded when the in-memory set is empty. A path is trusted when
// it is a trusted entry or lies below one, compared by whole components and case-sensitively (Linux
// file names are case-sensitive, so "/opt/Cam" is not "/opt/cam").

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Records/AntivirusFileManagerProtocol.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusService.hpp"

#include "AsyncPelko/Atomic.hpp"
#include "OVAVModels/AntivirusTrustedAppData.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Antivirus {

class WebcamTrustedAppListManager : public AntivirusReloadableList,
      public std::enable_shared_from_this<WebcamTrustedAppListManager> {
public:
    explicit WebcamTrustedAppListManager(std::shared_ptr<AntivirusFileManagerProtocol> antivirusFileManager);

    // Returns at once; the work runs on the manager's queue, one reload at a time. With a list:
    // replaces the set and the stored list. Without: loads the stored list when the set is empty.
    // The completion runs once after the work, also for an empty list.
    virtual void reloadTrustedAppList(std::optional<std::vector<OVAVModels::AntivirusTrustedAppData>> newList,
                                      std::function<void()> completion = {});
    virtual bool isTrusted(const std::string& appPath) const;

    void reloadFromStore() override { reloadTrustedAppList(std::nullopt); }
    std::set<std::string> trustedAppPaths() const { return trustedAppPaths_.value(); }

private:
    std::shared_ptr<AntivirusFileManagerProtocol> antivirusFileManager_;
    AsyncPelko::Atomic<std::set<std::string>> trustedAppPaths_{{}};
    Platform::DispatchQueue queue_{"WebcamTrustedAppListManager"};
};

} // namespace Antivirus
