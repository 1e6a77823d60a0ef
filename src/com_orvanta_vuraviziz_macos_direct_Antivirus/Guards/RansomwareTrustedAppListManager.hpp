#pragma once
// The applications trusted to change protected folders: path to signing identifier ("-" for none).
// The application sends the whole list; it is kept in memory for the guard and written to the record
// store, from which it is loaded when the in-memory map is empty. Paths match by whole components (a
// trusted folder covers the programs below it, "/opt/Tool" never covers "/opt/Tool2"); a signing
// identifier matches only when it is a real one (neither empty nor "-").

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Records/AntivirusFileManagerProtocol.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusService.hpp"

#include "AsyncPelko/Atomic.hpp"
#include "OVAVModels/AntivirusTrustedAppData.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Antivirus {

class RansomwareTrustedAppListManagerProtocol {
public:
    virtual ~RansomwareTrustedAppListManagerProtocol() = default;
    virtual void reloadTrustedAppList(std::optional<std::vector<OVAVModels::AntivirusTrustedAppData>> newList,
                                      std::function<void()> completion = {}) = 0;
    virtual bool isTrusted(const std::string& appPath, const std::string& signingId) const = 0;
    // `parentExecutable`: the parent process's executable path.
    virtual bool isTrustedParent(const std::string& parentExecutable) const = 0;
};

class RansomwareTrustedAppListManager : public RansomwareTrustedAppListManagerProtocol, public AntivirusReloadableList,
      public std::enable_shared_from_this<RansomwareTrustedAppListManager> {
public:
    explicit RansomwareTrustedAppListManager(std::shared_ptr<AntivirusFileManagerProtocol> antivirusFileManager);

    void reloadTrustedAppList(std::optional<std::vector<OVAVModels::AntivirusTrustedAppData>> newList,
                              std::function<void()> completion = {}) override;
    bool isTrusted(const std::string& appPath, const std::string& signingId) const override;
    bool isTrustedParent(const std::string& parentExecutable) const override;

    void reloadFromStore() override { reloadTrustedAppList(std::nullopt); }
    std::map<std::string, std::string> trustedApps() const { return trustedApps_.value(); }

private:
    static std::map<std::string, std::string> mapOf(const std::vector<OVAVModels::AntivirusTrustedAppData>& apps);

    AsyncPelko::Atomic<std::map<std::string, std::string>> trustedApps_{{}};
    std::shared_ptr<AntivirusFileManagerProtocol> antivirusFileManager_;
    Platform::DispatchQueue queue_{"RansomwareTrustedAppListManager"};
};

} // namespace Antivirus
