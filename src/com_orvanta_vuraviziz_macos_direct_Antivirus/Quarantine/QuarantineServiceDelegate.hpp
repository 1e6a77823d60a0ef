#pragma once

#include "OVAVModels/QuarantineFileData.hpp"

namespace Antivirus {

// Told about every file just quarantined; called on a pool thread, never on the quarantine's queue.
class QuarantineServiceDelegate {
public:
    virtual ~QuarantineServiceDelegate() = default;
    virtual void newFileDidMoveToQuarantine(const OVAVModels::QuarantineFileData& file, bool isFoundWithRealTime) = 0;
};

} // namespace Antivirus
