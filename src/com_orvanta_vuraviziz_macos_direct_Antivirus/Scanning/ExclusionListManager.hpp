#pragma once
// Answers, for every scan, whether a path is excluded: the user's exclusions (kept by the record
// store), the shipped list and the quarantine's storage folder. Paths are matched by whole
// components after "/System/Volumes/Data" is removed: an excluded folder covers itself and what
// lies below it, never a sibling whose name merely starts with the same letters.

#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Records/AntivirusFileManagerProtocol.hpp"
#include "com_orvanta_vuraviziz_macos_direct_Antivirus/Quarantine/QuarantineFileManager.hpp"

#include "AsyncPelko/Atomic.hpp"
#include "Platform/Dispatch/DispatchQueue.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Antivirus {

class ExclusionListManager : public std::enable_shared_from_this<ExclusionListManager> {
public:
    struct Options {
        // The shipped resource; defaults to the main application bundle's
        // "AntivirusExclusionList.json". None: no shipped list.
        std::function<std::optional<std::filesystem::path>()> shippedResource;
        // Defaults to quarantineStoragePath().
        std::optional<std::filesystem::path> quarantineStorage;
    };

    static std::shared_ptr<ExclusionListManager> make(std::shared_ptr<AntivirusFileManagerProtocol> antivirusFileManager,
                                                      std::shared_ptr<QuarantineFileManagerProtocol> quarantineFileManager,
                                                      Options options = {});
    virtual ~ExclusionListManager() = default;

    // Shipped entries, read on first use; any decoding failure gives none.
    virtual std::vector<OVAVModels::ExcludedFileData> hardcodedExclusionList();
    // Returns at once; the work runs on the manager's queue. With a list: stores it and rebuilds
    // the sets. Without: loads from the store unless the sets are already filled (then the
    // completion is not called).
    virtual void reloadExclusionList(std::optional<std::vector<OVAVModels::ExcludedFileData>> newList,
                                     std::function<void()> completion = {});
    // The application's list as JSON. A text that does not decode changes nothing: the current
    // list stays in force, the error is logged and returned, and the completion is not called.
    // Empty when the reload was queued.
    std::string reloadExclusionListFromJSON(std::string_view json, std::function<void()> completion = {});
    virtual bool isExcluded(const std::string& path) const;

    std::set<std::string> excludedFilePaths() const { return *excludedFilePaths_.value(); }
    std::set<std::string> excludedDirectoryPaths() const { return *excludedDirectoryPaths_.value(); }

protected:
    ExclusionListManager(std::shared_ptr<AntivirusFileManagerProtocol> antivirusFileManager,
                         std::shared_ptr<QuarantineFileManagerProtocol> quarantineFileManager, Options options);

private:
    void rebuild(const std::vector<OVAVModels::ExcludedFileData>& working);

    std::shared_ptr<AntivirusFileManagerProtocol> antivirusFileManager_;
    std::shared_ptr<QuarantineFileManagerProtocol> quarantineFileManager_;
    // Swapped whole; a reader copies only the pointer (every scanned file asks).
    using PathSet = std::shared_ptr<const std::set<std::string>>;
    AsyncPelko::Atomic<PathSet> excludedFilePaths_{std::make_shared<const std::set<std::string>>()};
    AsyncPelko::Atomic<PathSet> excludedDirectoryPaths_{std::make_shared<const std::set<std::string>>()};
    Platform::DispatchQueue queue_;
    Options options_;
    std::string storage_;
    std::once_flag hardcodedOnce_;
    std::vector<OVAVModels::ExcludedFileData> hardcoded_;
};

} // namespace Antivirus
