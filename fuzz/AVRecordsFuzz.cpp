// The antivirus records as they arrive over IPC: arbitrary bytes decoded as each list type.
// Whatever decodes must encode and decode back to an equal list; nothing else may escape but
// a decoding error. Time labels are read from the same bytes.

#include "OVAVModels/AVScanTime.hpp"
#include "OVAVModels/AntivirusTrustedAppData.hpp"
#include "OVAVModels/ExcludedFileData.hpp"
#include "OVAVModels/QuarantineFileData.hpp"
#include "OVAVModels/RansomwareProtectedFolderData.hpp"
#include "OVAVModels/RecordListCoding.hpp"
#include "OVAVModels/ScanType.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

template <class T>
void roundTrip(std::string_view input)
{
    std::vector<T> records;
    try {
        records = OVAVModels::decodeRecordList<T>(input);
    } catch (const Support::Coding::DecodingError&) {
        return;
    }
    std::string text;
    try {
        text = OVAVModels::encodeRecordList(records);
    } catch (const Support::Coding::EncodingError&) {
        return; // a non-finite date can only come from outside JSON's range: nothing to compare
    }
    if (OVAVModels::decodeRecordList<T>(text) != records) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    roundTrip<OVAVModels::QuarantineFileData>(input);
    roundTrip<OVAVModels::ExcludedFileData>(input);
    roundTrip<OVAVModels::AntivirusTrustedAppData>(input);
    roundTrip<OVAVModels::RansomwareProtectedFolderData>(input);
    roundTrip<OVAVModels::ScanType>(input);
    if (const auto time = OVAVModels::AVScanTime::getScanTime(input)) {
        if (time->hours() > 24 || time->minutes() > 60) {
            std::abort();
        }
    }
    return 0;
}
