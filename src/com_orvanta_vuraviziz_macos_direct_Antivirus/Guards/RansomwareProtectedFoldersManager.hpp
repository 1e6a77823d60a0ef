#pragma once
// The folders the protected-folder guard watches. The application sends the whole list; it is kept in
// memory for the guard's test and written to the record store, from which it is loaded when the
// in-memory set is empty. A path is protected when it is a listed folder or lies below one, compared
// by whole components: "/home/a/Documents2" is not inside "/home/a/Documents".

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Records/AntivirusFileManagerProtocol.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Scanning/AntivirusService.hpp"

#include "AsyncPelko/Atomic.hpp"
#include "OVAVModels/RansomwareProtectedFolderData.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Antivirus {

class RansomwareProtectedFoldersManagerProtocol {
public:
    virtual ~RansomwareProtectedFoldersManagerProtocol() = default;
    virtual void reloadProtectedFolders(std::optional<std::vector<OVAVModels::RansomwareProtectedFolderData>> newList,
                                        std::function<void()> completion = {}) = 0;
    virtual bool isProtectedPath(const std::string& path) const = 0;
};

class RansomwareProtectedFoldersManager : public RansomwareProtectedFoldersManagerProtocol, public AntivirusReloadableList,
      public std::enable_shared_from_this<RansomwareProtectedFoldersManager> {
public:
    explicit RansomwareProtectedFoldersManager(std::shared_ptr<AntivirusFileManagerProtocol> antivirusFileManager);

    // Returns at once; reloads run one at a time on the manager's queue. The completion (tests, the
    // service's reply) runs after the work.
    void reloadProtectedFolders(std::optional<std::vector<OVAVModels::RansomwareProtectedFolderData>> newList,
                                std::function<void()> completion = {}) override;
    bool isProtectedPath(const std::string& path) const override;

    void reloadFromStore() override { reloadProtectedFolders(std::nullopt); }
    std::set<std::string> protectedFolderPaths() const { return protectedFolderPaths_.value(); }

private:
    void swapIn(std::set<std::string> paths);

    std::shared_ptr<AntivirusFileManagerProtocol> antivirusFileManager_;
    AsyncPelko::Atomic<std::set<std::string>> protectedFolderPaths_{{}};
    Platform::DispatchQueue queue_{"RansomwareProtectedFoldersManager"};
};

} // namespace Antivirus
