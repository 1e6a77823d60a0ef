#pragma once
// A quarantined file as a history entry records it: QuarantineFile's fields without the file
// extension, plus the id of the quarantined file's own record.

#include "OVModels/Database/Object.hpp"
#include "OVAVRealmModels/QuarantineFile.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace OVAVRealmModels {

// originalFileId is stored right after id.
class QuarantineFileLog : public QuarantinedFileObject<QuarantineFileLog, 1> {
public:
    static const OVModels::ObjectSchema& schema();

    QuarantineFileLog();
    // QuarantineFile's assigning constructor, with the original file's id in place of the extension.
    QuarantineFileLog(std::string id, std::string originalFileId, std::string name, std::string path,
        std::string quarantinePath, Platform::Date date, std::optional<std::int64_t> scanType, bool foundInRealTime,
        std::optional<std::string> systemFileType);

    OVAVREALM_PROPERTY(std::string, originalFileId, OriginalFileId, ownIndex)

private:
    friend QuarantinedFileObject;
    explicit QuarantineFileLog(std::shared_ptr<OVModels::ObjectState> state) : QuarantinedFileObject(std::move(state)) { }
};

} // namespace OVAVRealmModels
