#pragma once
// Conversions between the extension database's objects and the value records the rest of the
// antivirus code passes around. Making an object gives a free one, ready to be added; reading
// one back tolerates stored values that name no case (another writer, an older build): they
// read as the record's defaults described at each function.

#include "OVAVRealmModels/AntivirusTrustedApp.hpp"
#include "OVAVRealmModels/ExcludedFile.hpp"
#include "OVAVRealmModels/QuarantineFile.hpp"
#include "OVAVRealmModels/RansomwareProtectedFolder.hpp"

#include "OVAVModels/AntivirusTrustedAppData.hpp"
#include "OVAVModels/ExcludedFileData.hpp"
#include "OVAVModels/QuarantineFileData.hpp"
#include "OVAVModels/RansomwareProtectedFolderData.hpp"

#include <optional>

namespace OVAVRealmModels {

ExcludedFile makeExcludedFile(const OVAVModels::ExcludedFileData& record);
OVAVModels::ExcludedFileData excludedFileData(const ExcludedFile& object);

// fileName is stored as name; the display fields are not stored; the scan type as its id (so an
// external scan's text is lost).
QuarantineFile makeQuarantineFile(const OVAVModels::QuarantineFileData& record);
// A type that names no case reads as infected, a scan type outside 1 to 8, a file type or malware
// type that names no case as none; isSelected and isExpanded are false, fileStatus quarantined.
OVAVModels::QuarantineFileData quarantineFileData(const QuarantineFile& object);

AntivirusTrustedApp makeAntivirusTrustedApp(const OVAVModels::AntivirusTrustedAppData& record);
// None when the stored type names no protection: trusting the application for either one would
// widen what the user chose.
std::optional<OVAVModels::AntivirusTrustedAppData> antivirusTrustedAppData(const AntivirusTrustedApp& object);

RansomwareProtectedFolder makeRansomwareProtectedFolder(const OVAVModels::RansomwareProtectedFolderData& record);
OVAVModels::RansomwareProtectedFolderData ransomwareProtectedFolderData(const RansomwareProtectedFolder& object);

} // namespace OVAVRealmModels
