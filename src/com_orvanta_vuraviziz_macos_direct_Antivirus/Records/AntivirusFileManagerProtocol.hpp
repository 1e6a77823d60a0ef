#pragma once
// The record store: quarantine records, exclusions, trusted applications and protected folders
// of the extension's own database. Everything runs on the store's serial queue; the synchronous
// operations must not be called from a block of that queue.

#include "OVAVModels/AntivirusTrustedAppData.hpp"
#include "OVAVModels/ExcludedFileData.hpp"
#include "OVAVModels/QuarantineFileData.hpp"
#include "OVAVModels/RansomwareProtectedFolderData.hpp"

#include <optional>
#include <string>
#include <vector>

namespace Antivirus {

class AntivirusFileManagerProtocol {
public:
    virtual ~AntivirusFileManagerProtocol() = default;

    // Empty when the database cannot be opened (logged).
    virtual std::vector<OVAVModels::QuarantineFileData> getQuarantineFiles() = 0;
    // Throws the opening error.
    virtual std::optional<OVAVModels::QuarantineFileData> getQuarantineFile(const std::string& id) = 0;
    // QuarantineServiceException(failedToWriteToDatabase), also when the id is already stored.
    virtual void saveFileToQuarantine(const OVAVModels::QuarantineFileData& file) = 0;
    // Throw opening and write errors; an unknown id is no error.
    virtual void deleteQuarantineFile(const std::string& id) = 0;
    virtual void deleteAllQuarantineFiles() = 0;
    // One transaction; a list holding an id twice fails as a whole (std::invalid_argument).
    virtual void replaceQuarantineFiles(const std::vector<OVAVModels::QuarantineFileData>& files) = 0;

    virtual std::vector<OVAVModels::RansomwareProtectedFolderData> getRansomwareFolders() = 0;
    // The updates return at once; failures are logged and leave the stored list as it was.
    virtual void updateRansomwareFolders(const std::vector<OVAVModels::RansomwareProtectedFolderData>& folders) = 0;
    virtual std::vector<OVAVModels::AntivirusTrustedAppData> getRansomwareTrustedApps() = 0;
    virtual void updateRansomwareTrustedApps(const std::vector<OVAVModels::AntivirusTrustedAppData>& apps) = 0;
    virtual std::vector<OVAVModels::AntivirusTrustedAppData> getWebcamTrustedApps() = 0;
    virtual void updateWebcamTrustedApps(const std::vector<OVAVModels::AntivirusTrustedAppData>& apps) = 0;
    virtual std::vector<OVAVModels::ExcludedFileData> getExcludedFiles() = 0;
    virtual void updateExclusionList(const std::vector<OVAVModels::ExcludedFileData>& files) = 0;
};

} // namespace Antivirus
